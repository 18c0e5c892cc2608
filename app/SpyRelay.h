#pragma once
// The spy's relay, what `--spy` and the terminal's Spy on… share: every byte both ways
// between an open port and the pseudo-terminal made for an application (device/PtyMaster),
// unchanged and as it comes, with the rate, stop bits and flow control the application sets
// on the pseudo-terminal set on the port as well (data bits, parity, DTR and RTS stay). The
// port's channel is claimed for the relay's life: the component neither reads nor sends
// meanwhile, and its records (the channel's tap) are what its owner shows or frames.
//
// Bytes are held back, never dropped: a side that does not take them stops the other from
// being read (past kRelayLimit), and so does the owner while it says it is full.

#include "app/ByteStreams.h"
#include "app/PtyStream.h"
#include "device/LineConfig.h"
#include "protocols/Framer.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace commtest {

class PtyMaster;
class TComm;

class SpyRelay : public QObject {
  Q_OBJECT

 public:
  // comm must be open; comm and pty must outlive the relay. full (if set) tells that the
  // owner takes no more for now (its output is full): it is asked at each change, and
  // update() asks again. The relay runs from construction.
  SpyRelay(TComm& comm, PtyMaster& pty, std::function<bool()> full = {}, QObject* parent = nullptr);
  ~SpyRelay() override;

  // Neither side is read from now on (the relay ends; what was read is still passed on).
  void stop();
  // Reads what may be read now (the owner has room again).
  void update();
  // Whether an application has the pseudo-terminal open now.
  bool applicationPresent() { return app_.present(); }

 signals:
  // A piece of the device's, handed to the application (or to nobody while none is there).
  void fromDevice(const QByteArray& bytes);
  // A piece of the application's as it came, handed to the device.
  void fromApplication(const QByteArray& bytes, const protocols::Stamp& at);
  // The application's settings were set on the port (config as it took them), or refused;
  // line says which, for the user.
  void followed(const LineConfig& config, const QString& line);
  void refused(const QString& line);
  // The port or the pseudo-terminal failed (why, with the device's name where it is the
  // port's); nothing more is relayed.
  void failed(const QString& why);

 private:
  // What of the application's settings the port follows.
  struct Followed {
    std::uint32_t rate = 0;
    bool twoStopBits = false, hardware = false, xonOut = false, xonIn = false;
    char xonChar = 0, xoffChar = 0;
    bool operator==(const Followed&) const = default;
  };
  static Followed followedOf(const LineConfig& config);
  void follow();

  TComm& comm_;
  QString device_;
  std::function<bool()> full_;
  PortStream port_;
  PtyStream app_;
  QTimer look_;
  Followed followed_;
  bool wakes_ = true;  // the application's settings changes wake the relay (EXTPROC on)
  bool stopped_ = false;
};

}  // namespace commtest
