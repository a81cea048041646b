// Scripted stand-ins for what a person answers: message boxes (and, as the windows grow, the
// dialogs). Each answer is taken from a queue; every call is recorded so tests can check which
// messages appeared, in which order, with which text.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>

#include "shell/prompts.h"

namespace tablinor::test {

class FakePrompts : public shell::Prompts {
 public:
  struct Shown {
    QString kind;  // "critical", "information", "question"
    QString text;
  };

  void critical(QWidget*, const QString& text) override { shown.push_back({"critical", text}); }
  void information(QWidget*, const QString& text) override { shown.push_back({"information", text}); }
  bool question(QWidget*, const QString& text) override {
    shown.push_back({"question", text});
    if (answers.empty()) {
      ++unexpected;
      return false;
    }
    bool yes = answers.front();
    answers.pop_front();
    return yes;
  }

  std::deque<bool> answers;  // answers to question(): true = Yes
  std::vector<Shown> shown;
  int unexpected = 0;        // questions asked with no scripted answer
};

}  // namespace tablinor::test
