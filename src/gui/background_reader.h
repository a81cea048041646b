// Reads the listed files of a run on a worker thread, one file at a time (and writes what a
// preview held back, and undoes a run), while the window's thread goes on handling its events:
// the window answers while a large workbook is read, and a handler run meanwhile (ｷｬﾝｾﾙ, a new
// run) can ask the read to stop through its token.
//
// Invariants: one worker thread, so the spreadsheet::Application handed in is used by one
// thread at a time and never while the window's thread uses it; whatever the worker finds is
// handed back on the window's thread, where the rows, the messages and the status are shown.
#pragma once

#include <QObject>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <string>

#include "common/cancellation.h"
#include "extract/run_pipeline.h"
#include "spreadsheet/workbook.h"

namespace tablinor::gui {

class BackgroundReader : public QObject {
  Q_OBJECT

 public:
  struct Outcome {
    extract::FileExtraction extraction;
    // The read (or the save before its replace began) stopped on its token: the rows are
    // incomplete and nothing was saved or journalled. False when the file was read (and saved)
    // whole, even if the stop came later.
    bool abandoned = false;
  };

  BackgroundReader();
  // Waits for the file being read.
  ~BackgroundReader() override;

  // Reads the file on the worker thread with `app` (null: no workbook can be opened) and returns
  // what it gave; meanwhile runs this thread's event loop. `stop` may be requested from a
  // handler run meanwhile.
  Outcome read(spreadsheet::Application* app, extract::FileTask task, std::shared_ptr<CancellationToken> stop);

  // Runs `work` on the worker thread (after any read before it) and returns when it is done;
  // meanwhile runs this thread's event loop.
  void runOnWorker(const std::function<void()>& work);

  // Blocks until no file is being read (after a stop request the readers return at their next
  // check, and so does a save until its replace begins; a replace that has begun runs to its
  // end).
  void waitUntilIdle();

  // Runs on the worker thread before each file is read; a test holds a read here.
  std::function<void(const std::string& path)> beforeRead;

 private:
  QThreadPool worker_;
};

}  // namespace tablinor::gui
