// view_bench [SECONDS]: what a receive view costs, decoders and log view together, measured
// in-process in real time on Qt's offscreen platform (each figure SECONDS, default 5, in
// three runs taken in turns with the figure it is compared with). A shown 800×600 log view in the system's fixed-pitch font takes a batch every 33 ms,
// as live receive delivers them, with the event loop running (so it lays out and paints as
// it would on screen); the process's CPU time over the run is the cost:
//   - hex rows of random bytes at 300,000 bytes/s (HexRows, the open row replaced with
//     each batch), without and with a time stamp on each row;
//   - text at 2,000,000 bytes/s in 64-byte lines (Utf8Lines), plain, and the same lines
//     with half of them coloured by SGR sequences as ESP-IDF colours its log (through the
//     SgrFilter as well); the visible text is the same;
//   - the same plain lines through the terminal's decoder chain (colours, then the line
//     editing that follows CR and BS) beside Utf8Lines alone, and through the chain with
//     every line first drawn in part and returned to with a lone CR (a progress line's
//     redraw: each piece edits the open line);
//   - 115,200 bit/s of the plain lines (11,520 bytes/s: text that can be read, each batch's
//     rows painted as they come) through the terminal's chain, without and with a time
//     stamp on each line, and as hex rows without and with time stamps.
#include <time.h>

#include <QApplication>
#include <QByteArrayList>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontDatabase>
#include <QTime>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

#include "bench/Figures.h"
#include "framework/Decoders.h"
#include "framework/LogView.h"
#include "framework/SgrFilter.h"
#include "terminal/DecoderChain.h"

using namespace commtest;
using bench::figure;

namespace {

// What a run feeds, made before it starts so that making it costs the run nothing: pieces
// of a stream, each piece the bytes that bring `visible` more shown bytes.
using Source = std::function<QByteArray(qsizetype visible)>;

double processCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Feeds a fresh view with source at rate bytes/s for seconds; returns the process's CPU
// share of one core in %.
double cpuShare(int seconds, double rate, const Source& source, const std::function<void(LogView&, const QByteArray&)>& feed) {
  LogView view(100000, LogView::characterBoundFor(100000));
  view.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  view.resize(800, 600);
  view.show();
  QApplication::processEvents();
  QElapsedTimer clock;
  qint64 sent = 0;
  QTimer batches;
  batches.setTimerType(Qt::PreciseTimer);
  QObject::connect(&batches, &QTimer::timeout, [&] {
    const qint64 due = static_cast<qint64>(rate * clock.nsecsElapsed() / 1e9);
    if (due <= sent) return;
    feed(view, source(due - sent));
    sent = due;
  });
  const double before = processCpuSeconds();
  clock.start();
  batches.start(33);
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  loop.exec();
  batches.stop();
  return 100.0 * (processCpuSeconds() - before) / (clock.nsecsElapsed() / 1e9);
}

// Random bytes.
Source randomBytes(qsizetype total) {
  std::mt19937 random(22);
  auto bytes = std::make_shared<QByteArray>(total, Qt::Uninitialized);
  for (char& c : *bytes) c = static_cast<char>(random() & 0xFF);
  auto at = std::make_shared<qsizetype>(0);
  return [bytes, at](qsizetype size) {
    const QByteArray piece = bytes->mid(*at, size);
    *at += size;
    return piece;
  };
}

// 64-byte text lines ending in CR LF, in pieces of whole lines; with colour, every other
// line is wrapped in SGR sequences (which do not count toward the 64 bytes shown); redrawn,
// each line's first 24 characters come first and a lone CR returns to its start (neither
// counts). The sequences of a line cut between two pieces are the filter's held state,
// tested apart.
enum class Lines { Plain, Coloured, Redrawn };
Source textLines(qsizetype totalVisible, Lines kind) {
  auto lines = std::make_shared<QByteArrayList>();
  for (long long line = 0; line * 64 < totalVisible + 64 * 1024; ++line) {
    char text[96];
    std::snprintf(text, sizeof text, "I (%010lld) wifi: the quick brown fox jumps over the lazy dog", line);
    const QByteArray shown = QByteArray(text).left(62);
    if (kind == Lines::Coloured && line % 2 == 0)
      *lines << "\x1b[0;32m" + shown + "\x1b[0m\r\n";
    else if (kind == Lines::Redrawn)
      *lines << shown.left(24) + "\r" + shown + "\r\n";
    else
      *lines << shown + "\r\n";
  }
  auto next = std::make_shared<qsizetype>(0);
  auto surplus = std::make_shared<qsizetype>(0);  // shown bytes given beyond those asked for
  return [lines, next, surplus](qsizetype visible) {
    QByteArray piece;
    for (; *surplus < visible && *next < lines->size(); *surplus += 64) piece += (*lines)[(*next)++];
    *surplus -= visible;
    return piece;
  };
}

QString stamp() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")); }

// Two ways of feeding measured in turns, three runs of each (the machine's load drifts):
// their CPU shares over all runs.
struct Pair {
  double first = 0, second = 0;
};
using Feed = std::function<void(LogView&, const QByteArray&)>;
Pair inTurns(int seconds, double rate, const std::function<Source()>& first, const std::function<Feed()>& firstFeed,
             const std::function<Source()>& second, const std::function<Feed()>& secondFeed) {
  constexpr int kRounds = 3;
  Pair shares;
  for (int round = 0; round < kRounds; ++round) {
    shares.first += cpuShare(seconds, rate, first(), firstFeed()) / kRounds;
    shares.second += cpuShare(seconds, rate, second(), secondFeed()) / kRounds;
  }
  return shares;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int run = std::max(1, seconds / 3);

  const auto hexFeed = [](bool timestamps) {
    return [timestamps]() -> Feed {
      auto rows = std::make_shared<HexRows>();
      return [rows, timestamps](LogView& view, const QByteArray& bytes) {
        QByteArray text = rows->feed(bytes);
        text += rows->openRow();
        view.replaceOpenLine(QString::fromLatin1(text), {}, timestamps ? stamp() : QString());
      };
    };
  };
  const auto hexSource = [run] { return randomBytes(300000 * (run + 1)); };
  const Pair hex = inTurns(run, 300000, hexSource, hexFeed(false), hexSource, hexFeed(true));
  const std::string h = "view: hex 300000 B/s, " + std::to_string(3 * run) + " s";
  figure((h + ": CPU share of one core").c_str(), hex.first, "%", 2);
  figure((h + ", time stamps: CPU share of one core").c_str(), hex.second, "%", 2);
  figure("view: hex time stamps cost ratio (at most 1.5)", hex.second / hex.first, "x", 2);

  const auto plainFeed = []() -> Feed {
    auto utf8 = std::make_shared<Utf8Lines>();
    return [utf8](LogView& view, const QByteArray& bytes) { view.appendText(utf8->feed(bytes)); };
  };
  const auto colourFeed = []() -> Feed {
    auto utf8 = std::make_shared<Utf8Lines>();
    auto sgr = std::make_shared<SgrFilter>();
    auto runs = std::make_shared<std::vector<StyledRun>>();
    return [utf8, sgr, runs](LogView& view, const QByteArray& bytes) {
      const QString text = sgr->feed(utf8->feed(bytes), *runs);
      view.appendText(text, *runs);
    };
  };
  const Pair text = inTurns(
      run, 2000000, [run] { return textLines(2000000 * (run + 1), Lines::Plain); }, plainFeed,
      [run] { return textLines(2000000 * (run + 1), Lines::Coloured); }, colourFeed);
  const std::string t = "view: text 2000000 B/s, " + std::to_string(3 * run) + " s";
  figure((t + ", plain: CPU share of one core").c_str(), text.first, "%", 2);
  figure((t + ", ANSI colours: CPU share of one core").c_str(), text.second, "%", 2);
  figure("view: ANSI colours cost ratio (half the lines; at most 1.2)", text.second / text.first, "x", 2);

  // The terminal's chain, its pieces put into the view as the terminal's feed puts them.
  const auto chainFeed = []() -> Feed {
    auto chain = std::make_shared<DecoderChain>(DecoderChain::forStream(0, ShownAs::Text));
    return [chain](LogView& view, const QByteArray& bytes) {
      const ShownText piece = chain->feed(bytes);
      if (piece.openRow)
        view.replaceOpenLine(piece.text, piece.runs);
      else
        view.appendText(piece.text, piece.runs);
    };
  };
  const auto plainLines = [run] { return textLines(2000000 * (run + 1), Lines::Plain); };
  const Pair chain = inTurns(run, 2000000, plainLines, plainFeed, plainLines, chainFeed);
  figure((t + ", plain, the terminal's chain: CPU share of one core").c_str(), chain.second, "%", 2);
  figure("view: the terminal's chain / Utf8Lines alone, plain (at most 1.2)", chain.second / chain.first, "x", 2);
  const Pair redrawn = inTurns(run, 2000000, plainLines, chainFeed,
                               [run] { return textLines(2000000 * (run + 1), Lines::Redrawn); }, chainFeed);
  figure((t + ", each line redrawn after a CR, the terminal's chain: CPU share of one core").c_str(), redrawn.second,
         "%", 2);
  figure("view: lines redrawn after a CR / plain, the terminal's chain", redrawn.second / redrawn.first, "x", 2);

  // 115,200 bit/s: readable text, each batch's rows painted as they come.
  constexpr double kLineRate = 11520;
  const auto stampedChainFeed = []() -> Feed {
    auto chain = std::make_shared<DecoderChain>(DecoderChain::forStream(0, ShownAs::Text));
    return [chain](LogView& view, const QByteArray& bytes) {
      const ShownText piece = chain->feed(bytes);
      if (piece.openRow)
        view.replaceOpenLine(piece.text, piece.runs, stamp());
      else
        view.appendText(piece.text, piece.runs, stamp());
    };
  };
  const auto slowLines = [run] { return textLines(static_cast<qsizetype>(kLineRate * (run + 1)), Lines::Plain); };
  const Pair slow = inTurns(run, kLineRate, slowLines, chainFeed, slowLines, stampedChainFeed);
  const Pair slowHex = inTurns(run, kLineRate, slowLines, hexFeed(false), slowLines, hexFeed(true));
  const std::string l = "view: 11520 B/s of 64-byte lines (115200 bit/s), " + std::to_string(3 * run) + " s";
  figure((l + ", text (the terminal's chain): CPU share of one core").c_str(), slow.first, "%", 3);
  figure((l + ", text with time stamps: CPU share of one core").c_str(), slow.second, "%", 3);
  figure((l + ", hex rows: CPU share of one core").c_str(), slowHex.first, "%", 3);
  figure((l + ", hex rows with time stamps: CPU share of one core").c_str(), slowHex.second, "%", 3);
  return 0;
}
