// scrollback_bench [LINES...]: how the costs of the receive views grow with their
// scrollback, measured in-process on Qt's offscreen platform. For each size (default 10,000,
// 100,000 and 1,000,000 lines), a shown 800×600 log view (the text and hex views) and a
// 960×600 console, each keeping that many lines, are filled with the peer bench's 64-byte
// lines in 64 KiB batches, as live receive hands them over; then, each the median of
// several:
//   - append: one more 64 KiB batch with the scrollback full (the oldest lines go) and the
//     paint it brings;
//   - paint: the whole view painted, at the end and in the middle of the scrollback;
//   - layout: the view made narrower and wider again (every line wrapped anew);
//   - find: a text found nowhere, looked for through every line;
// and the heap the lines added to the empty view. A cost that stays flat from size to size does
// not grow with the scrollback.
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QScrollBar>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/Figures.h"
#include "framework/Decoders.h"
#include "framework/LogView.h"
#include "terminal/ConsoleView.h"

using namespace commtest;
using bench::figure;
using bench::median;

namespace {

// The heap in use (mapped blocks included): what a scrollback holds, whatever heap an
// earlier, freed one left for reuse (which the RSS would not show again).
double heapMiB() {
  const struct mallinfo2 heap = ::mallinfo2();
  return static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
}

// The peer bench's plain lines: a number and 53 printable characters.
QByteArray line(qint64 i) {
  static const QByteArray printable = [] {
    QByteArray p;
    for (char c = 0x21; c < 0x7f; ++c) p += c;
    return p;
  }();
  const qint64 k = i % printable.size();
  return QByteArray::number(i).rightJustified(8, '0') + ' ' + (printable.mid(k) + printable.left(k)).left(53) + "\r\n";
}

// 64 KiB of whole lines from `next` on.
QByteArray batch(qint64& next) {
  QByteArray out;
  out.reserve(65536 + 64);
  while (out.size() + 64 <= 65536) out += line(next++);
  return out;
}

// The median wall time of runs calls of what, in ms.
double medianMs(int runs, const std::function<void()>& what) {
  std::vector<double> samples;
  for (int run = 0; run < runs; ++run) {
    QElapsedTimer clock;
    clock.start();
    what();
    samples.push_back(clock.nsecsElapsed() / 1e6);
  }
  return median(samples);
}

// What each view is given and asked to do, the same for both.
struct Subject {
  QAbstractScrollArea* view;
  std::function<void(const QByteArray&)> feed;
  std::function<void()> findAbsent;
};

void measure(const std::string& name, qint64 lines, const Subject& subject, int width) {
  QAbstractScrollArea& view = *subject.view;
  view.resize(width, 600);
  view.show();
  QApplication::processEvents();
  const double before = heapMiB();
  qint64 next = 0;
  QElapsedTimer clock;
  clock.start();
  while (next < lines) subject.feed(batch(next));
  QApplication::processEvents();
  const double fillMs = clock.nsecsElapsed() / 1e6;
  const double added = heapMiB() - before;
  const std::string at = name + ", " + std::to_string(lines) + " lines";
  figure((at + ": fill, per 1,000 lines").c_str(), fillMs * 1000.0 / static_cast<double>(lines), "ms", 3);
  figure((at + ": heap the lines added").c_str(), added, "MiB");
  figure((at + ": append 64 KiB when full, with its paint").c_str(), medianMs(15, [&] {
           subject.feed(batch(next));
           view.viewport()->repaint();
         }),
         "ms", 3);
  figure((at + ": paint the whole view at the end").c_str(), medianMs(15, [&] { view.viewport()->repaint(); }), "ms", 3);
  QScrollBar& bar = *view.verticalScrollBar();
  bar.setValue(bar.maximum() / 2);
  QApplication::processEvents();
  figure((at + ": paint the whole view in the middle").c_str(), medianMs(15, [&] { view.viewport()->repaint(); }), "ms",
         3);
  bar.setValue(bar.maximum());
  QApplication::processEvents();
  figure((at + ": layout, narrower and wider again").c_str(), medianMs(5, [&] {
           view.resize(width * 3 / 4, 600);
           view.resize(width, 600);
           QApplication::processEvents();
         }),
         "ms", 3);
  figure((at + ": find a text found nowhere").c_str(), medianMs(5, subject.findAbsent), "ms", 3);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::vector<qint64> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  const QString absent = QStringLiteral("no line holds this");
  for (const qint64 lines : sizes) {
    {
      LogView view(lines, LogView::characterBoundFor(lines));
      view.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
      Utf8Lines utf8;
      measure("text view", lines,
              {&view, [&](const QByteArray& bytes) { view.appendText(utf8.feed(bytes)); },
               [&] {
                 view.setFindText(absent);
                 if (view.findNext()) std::abort();
               }},
              800);
    }
    {
      ConsoleView view(lines, lines * 80);
      view.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
      measure("console", lines,
              {&view, [&](const QByteArray& bytes) { view.received(bytes); },
               [&] {
                 view.setFindText(absent);
                 if (view.findNext()) std::abort();
               }},
              960);
    }
  }
  return 0;
}
