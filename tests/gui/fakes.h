// Scripted stand-ins for what a person answers: message boxes, the save dialog, the folder
// dialog, and the programs a listed file is opened in. Each answer is taken from a queue; every
// call is recorded so tests can check which prompts appeared, in which order, with which text.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "gui/platform_prompts.h"

namespace tablinor::test {

class FakePrompts : public gui::PlatformPrompts {
 public:
  struct Shown {
    QString kind;  // "critical", "information", "warning", "question", "save", "browse", "spreadsheet", "associated"
    QString text;  // the message; the offered file name; the browse title; the opened path
  };

  // One answer of the folder dialog: what the callback is told while it is "open" (the items the
  // user moves through), then how it closes.
  struct BrowseScript {
    gui::BrowseOutcome outcome = gui::BrowseOutcome::Cancelled;
    QString path;
    std::vector<QString> itemsVisited;
  };

  // What the callback did to the dialog during one browse.
  struct BrowseSeen : gui::BrowseDialog {
    std::vector<QString> selections;
    std::vector<QString> statusTexts;
    void setSelection(const QString& path) override { selections.push_back(path); }
    void setStatusText(const QString& text) override { statusTexts.push_back(text); }
  };

  struct Opened {
    QString how;  // "spreadsheet" or "associated"
    QString path;
    QString sheet;
  };

  void critical(QWidget*, const QString& text) override { record({"critical", text}); }
  void information(QWidget*, const QString& text) override { record({"information", text}); }
  void warning(QWidget*, const QString& text) override { record({"warning", text}); }
  bool question(QWidget*, const QString& text) override {
    record({"question", text});
    if (answers.empty()) {
      ++unexpected;
      return false;
    }
    bool yes = answers.front();
    answers.pop_front();
    return yes;
  }

  std::optional<QString> saveFile(QWidget*, const gui::SaveFileRequest& request) override {
    saveRequests.push_back(request);
    record({"save", request.fileName});
    if (saveAnswers.empty()) {
      ++unexpected;
      return std::nullopt;
    }
    // The text is taken out of the optional, not the optional copied: GCC 12 takes a copy of an
    // empty std::optional<QString> for a read of an unset QString (-Wmaybe-uninitialized).
    const bool cancelled = !saveAnswers.front().has_value();
    const QString answer = cancelled ? QString() : *saveAnswers.front();
    saveAnswers.pop_front();
    if (cancelled) return std::nullopt;
    return answer;
  }

  gui::BrowseResult browseForFolder(const gui::BrowseRequest& request) override {
    browseRequests.push_back(request);
    record({"browse", request.title});
    BrowseSeen& seen = browsesSeen.emplace_back();
    if (browseAnswers.empty()) {
      ++unexpected;
      return {};
    }
    BrowseScript script = browseAnswers.front();
    browseAnswers.pop_front();
    if (request.callback) {
      request.callback(seen, gui::BrowseMessage::Initialized, QString(), request.callbackData);
      for (const QString& item : script.itemsVisited)
        request.callback(seen, gui::BrowseMessage::SelectionChanged, item, request.callbackData);
    }
    return {script.outcome, script.path};
  }

  bool openInSpreadsheet(QWidget*, const QString& path, const QString& sheet) override {
    opened.push_back({"spreadsheet", path, sheet});
    record({"spreadsheet", path});
    return spreadsheetStarts;
  }
  void openWithAssociatedApplication(QWidget*, const QString& path) override {
    opened.push_back({"associated", path, QString()});
    record({"associated", path});
  }

  // The kinds shown so far, in order.
  QStringList kinds() const {
    QStringList out;
    for (const Shown& s : shown) out << s.kind;
    return out;
  }

  std::deque<bool> answers;  // answers to question(): true = Yes
  std::deque<std::optional<QString>> saveAnswers;
  std::deque<BrowseScript> browseAnswers;
  bool spreadsheetStarts = true;

  std::vector<Shown> shown;
  std::vector<gui::SaveFileRequest> saveRequests;
  std::vector<gui::BrowseRequest> browseRequests;
  std::deque<BrowseSeen> browsesSeen;
  std::vector<Opened> opened;
  int unexpected = 0;  // prompts that came with no scripted answer

  // Runs while each prompt is "up", after it has been recorded (a test can act during it).
  std::function<void(const Shown&)> whileShown;

 private:
  void record(Shown s) {
    shown.push_back(s);
    if (whileShown) whileShown(s);
  }
};

}  // namespace tablinor::test
