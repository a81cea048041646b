#include "gui/background_reader.h"

#include <QEventLoop>
#include <atomic>

namespace tablinor::gui {
namespace {

// Between the waiting window thread and the worker. `loop` is touched on the window's thread
// only.
struct PendingWork {
  std::atomic<bool> done{false};
  QEventLoop* loop = nullptr;
};

}  // namespace

BackgroundReader::BackgroundReader() {
  worker_.setMaxThreadCount(1);
  worker_.setObjectName(QStringLiteral("file reader"));
}

BackgroundReader::~BackgroundReader() { worker_.waitForDone(); }

void BackgroundReader::waitUntilIdle() { worker_.waitForDone(); }

void BackgroundReader::runOnWorker(const std::function<void()>& work) {
  auto pending = std::make_shared<PendingWork>();
  QEventLoop loop;
  pending->loop = &loop;
  // `work` outlives the worker's use of it: this call returns only once it is done.
  worker_.start([this, pending, &work] {
    work();
    pending->done.store(true);
    // A handler run meanwhile may wait for work of its own: this loop then ends once control
    // comes back to it.
    QMetaObject::invokeMethod(
        this,
        [pending] {
          if (pending->loop) pending->loop->quit();
        },
        Qt::QueuedConnection);
  });
  while (!pending->done.load()) {
    // An event loop cannot run once the application is quitting: then the work is waited for.
    if (loop.exec() != 0) worker_.waitForDone();
  }
  pending->loop = nullptr;
}

BackgroundReader::Outcome BackgroundReader::read(spreadsheet::Application* app, extract::FileTask task,
                                                 std::shared_ptr<CancellationToken> stop) {
  Outcome outcome;
  runOnWorker([&] {
    if (beforeRead) beforeRead(task.path);
    {
      const CancellationScope scope(*stop);
      outcome.extraction = extract::RunPipeline::read(app, task);
    }
    outcome.abandoned = stop->observed();
  });
  return outcome;
}

}  // namespace tablinor::gui
