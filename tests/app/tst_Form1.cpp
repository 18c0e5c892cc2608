// The test window through its real widgets: layout, handlers, boxes and lamps.
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QtTest>
#include <stdlib.h>

#include "app/Unit1.h"
#include "framework/Dialogs.h"
#include "framework/MemoText.h"
#include "tests/support/FakeCommDevice.h"
#include "tests/support/MappedPort.h"
#include "tests/support/ModalBoxAnswerer.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Subprocess.h"

using namespace commtest;
using Bytes = std::vector<std::uint8_t>;

namespace {

// COM1 on the loopback plug, or on a path, for one test.
struct MappedCom1 : test::MappedPort {
  // The mapping holds only while this object lives, so a test declares it before the form and
  // opens the port while both are in scope.
  explicit MappedCom1(const char* target) : test::MappedPort(1, target) {}
};

// Lets the event loop run, so both 100 ms timers tick a few times.
void runTimers(int ms = 350) { QTest::qWait(ms); }

// Renders the widget and reads the picture, so it checks what is painted and not just the brush
// property. For a 45x37 lamp the integer halves give pixel (22, 18), inside the circle.
QColor centreColour(QWidget* w) {
  const QImage image = w->grab().toImage();
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Pixel (0, 0) lies outside the letters, so it gives the background colour of a label.
QColor cornerColour(QWidget* w) { return w->grab().toImage().pixelColor(0, 0); }

// A lamp is red while its modem line is on and white while it is off.
const QColor kRed(255, 0, 0), kWhite(255, 255, 255);

}  // namespace

// Drives TForm1 through its real widgets. Qt Test runs the private slots in the order declared,
// and a slot named with _data fills the rows for the slot of the same name. Each test builds its
// own form, so nothing typed or opened in one reaches the next. Tests that need exact reads and
// writes give Comm1 a fake port directory before the first open; the others map COM1 to the
// loopback plug, a pty or a missing path.
class TestForm1 : public QObject {
  Q_OBJECT

 private slots:
  void windowAndFonts();
  void layout_data();
  void layout();
  void tabOrderAndMemos();
  void labelsAndLampsAsFirstShown();
  void comm1AfterStartUpTouchesNoDevice();

  void sendTextMode();
  void sendBinaryMode();
  void receiveTextMode();
  void sendTextIsUtf8ForAPyserialPeer();
  void receivedTextIsUtf8();
  void receiveKeepsACharacterCutBetweenTwoReceives();
  void receiveTakesEdit1Bytes();
  void receiveBinaryListsEveryByte_data();
  void receiveBinaryListsEveryByte();
  void receiveHandlerAppendsAtTheEnd();
  void conversion_data();
  void conversion();
  void hugeInvalidNumberBoxFitsTheScreen();

  void boxesWithNoPort();
  void openErrors();
  void failedTickShowsTheExceptionDisplay();
  void lampsFollowTheLoopbackPlug();
  void enterPressesTheFocusedButton();
  void closeTheWindow();
};

// The form is never shown here, so position and size are the ones its constructor set, with no
// window manager involved.
void TestForm1::windowAndFonts() {
  TForm1 form;
  QCOMPARE(form.objectName(), QString("Form1"));
  QCOMPARE(form.windowTitle(), QString("Form1"));
  QCOMPARE(form.pos(), QPoint(170, 126));
  QCOMPARE(form.size(), QSize(546, 383));
  QCOMPARE(form.font().pixelSize(), 11);
  QCOMPARE(form.font().family(), QString("MS Sans Serif"));  // the system sans stands in for it
}

void TestForm1::layout_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QRect>("geometry");  // labels: left and top; their size follows the text
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("fontPixels");
  struct Row {
    const char *name, *kind;
    QRect geometry;
    const char* text;
    int font;
  };
  // The first column serves twice: it is the row's tag and the object name by which layout() finds
  // the widget. Renaming a widget therefore means renaming its row.
  const Row rows[] = {
      {"Label1", "QLabel", {76, 260, 23, 13}, "DCD", 11},
      {"Shape1", "commtest::TShape", {64, 280, 45, 37}, "", 11},
      {"Shape2", "commtest::TShape", {128, 280, 45, 37}, "", 11},
      {"Shape3", "commtest::TShape", {192, 280, 45, 37}, "", 11},
      {"Shape4", "commtest::TShape", {252, 284, 45, 37}, "", 11},
      {"Label2", "QLabel", {136, 260, 23, 13}, "DSR", 11},
      {"Label3", "QLabel", {204, 260, 11, 13}, "RI", 11},
      {"Label4", "QLabel", {264, 256, 21, 13}, "CTS", 11},
      {"Label5", "QLabel", {356, 280, 32, 13}, "Label5", 11},
      {"Memo1", "QPlainTextEdit", {60, 80, 145, 105}, "This is a tet for zub VCL.\r\n", 11},
      {"Memo2", "QPlainTextEdit", {276, 80, 129, 101}, "Memo2\r\n", 16},
      {"Button1", "QPushButton", {160, 20, 93, 29}, "Open", 11},
      {"Button2", "QPushButton", {72, 188, 125, 21}, "Send", 11},
      {"Button3", "QPushButton", {276, 196, 129, 21}, "Receive", 11},
      {"Edit1", "QLineEdit", {216, 100, 49, 21}, "0", 11},
      {"Check1", "QCheckBox", {72, 228, 69, 29}, "Binary", 16},
      {"Button4", "QPushButton", {284, 20, 109, 29}, "Close", 11},
      {"Button5", "QPushButton", {440, 48, 65, 25}, "DTR", 11},
      {"Button6", "QPushButton", {440, 92, 65, 25}, "RTS", 11},
      {"Button7", "QPushButton", {460, 264, 61, 21}, "Close", 16},
  };
  for (const Row& r : rows)
    QTest::newRow(r.name) << QString(r.kind) << r.geometry << QString(r.text) << r.font;
}

void TestForm1::layout() {
  QFETCH(QString, kind);
  QFETCH(QRect, geometry);
  QFETCH(QString, text);
  QFETCH(int, fontPixels);
  TForm1 form;
  // The tag of the current row is the widget's object name.
  auto* w = form.findChild<QWidget*>(QTest::currentDataTag());
  QVERIFY(w);
  // className() gives the name in the meta-object, namespace included, so a subclass that declares
  // its own Q_OBJECT would fail its row.
  QCOMPARE(QString(w->metaObject()->className()), kind);
  QCOMPARE(w->parentWidget(), &form);
  QCOMPARE(w->font().pixelSize(), fontPixels);
  // A label is as large as its text needs, so its size is compared with its size hint and the
  // width and height in the row are not used.
  if (auto* label = qobject_cast<QLabel*>(w)) {
    QCOMPARE(w->pos(), geometry.topLeft());
    QCOMPARE(w->size(), label->sizeHint());
    QCOMPARE(label->text(), text);
  } else {
    QCOMPARE(w->geometry(), geometry);
    // At most one of these three casts succeeds. For a TShape none does, so its empty text column
    // is not compared with anything.
    if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) QCOMPARE(QString::fromLatin1(memoText(*memo)), text);
    if (auto* button = qobject_cast<QAbstractButton*>(w)) QCOMPARE(button->text(), text);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) QCOMPARE(edit->text(), text);
  }
}

void TestForm1::tabOrderAndMemos() {
  TForm1 form;
  const QStringList expected = {"Memo1", "Memo2", "Button1", "Button2", "Button3", "Edit1",
                                "Check1", "Button4", "Button5", "Button6", "Button7"};
  QStringList chain = {"Memo1"};
  // The focus chain is a ring, so the walk ends on coming back to Memo1. It also passes through
  // labels, lamps and the inner parts of the memos; the Tab policy and the parent test leave those
  // out.
  for (QWidget* w = form.Memo1->nextInFocusChain(); w != form.Memo1; w = w->nextInFocusChain())
    if (w->focusPolicy() & Qt::TabFocus && w->parentWidget() == &form) chain << w->objectName();
  QCOMPARE(chain, expected);
  for (QWidget* w : {static_cast<QWidget*>(form.Label1), static_cast<QWidget*>(form.Shape1)})
    QVERIFY(!(w->focusPolicy() & Qt::TabFocus));
  QCOMPARE(form.focusWidget(), form.Memo1);
  QVERIFY(!form.Check1->isChecked());

  for (QPlainTextEdit* memo : {form.Memo1, form.Memo2}) {
    QVERIFY(memo->tabChangesFocus());
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  }
  QCOMPARE(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  QCOMPARE(form.Memo2->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  form.show();
  form.Memo1->setFocus();
  // The memo's text ends in a line break, so the end is an empty second line: "ab" lands there,
  // Return opens a third line for "c", and no break follows it.
  form.Memo1->moveCursor(QTextCursor::End);
  QTest::keyClicks(form.Memo1, "ab");
  QTest::keyClick(form.Memo1, Qt::Key_Return);
  QTest::keyClicks(form.Memo1, "c");
  QCOMPARE(memoText(*form.Memo1), QByteArray("This is a tet for zub VCL.\r\nab\r\nc"));

  form.activateWindow();
  // QApplication::focusWidget() reports a widget only in the active window, so the Tab check has
  // to wait for activation.
  QVERIFY(QTest::qWaitForWindowActive(&form));
  form.Memo1->setFocus();
  QTest::keyClick(form.Memo1, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), form.Memo2);
  QVERIFY(!memoText(*form.Memo1).contains('\t'));
}

void TestForm1::labelsAndLampsAsFirstShown() {
  TForm1 form;
  form.show();
  QCOMPARE(cornerColour(form.Label5), QColor(255, 255, 0));
  const int before = form.Label5->width();
  // Calls the handler directly with the largest 32-bit value. Shown as a signed number it would
  // read -1, so the text checks that it stays unsigned, and its ten digits make the label grow.
  form.Comm1ModemStateChange(form.Comm1, 4294967295u);
  QCOMPARE(form.Label5->text(), QString("Modem=4294967295"));
  QVERIFY(form.Label5->width() > before);
  QCOMPARE(form.Label5->pos(), QPoint(356, 280));
  const QImage label = form.Label5->grab().toImage();
  // The rightmost pixel is yellow too: the background covers the new width and not just the old
  // one.
  QCOMPARE(label.pixelColor(label.width() - 1, 0), QColor(255, 255, 0));
  for (TShape* lamp : {form.Shape1, form.Shape2, form.Shape3, form.Shape4}) {
    QCOMPARE(centreColour(lamp), kWhite);
    const QImage image = lamp->grab().toImage();
    // 37-pixel circle centred in the 45x37 box: its outline touches x = 4 at mid-height.
    QCOMPARE(image.pixelColor(4, image.height() / 2), QColor(Qt::black));
    // The box is 8 pixels wider than the circle, which leaves 4 on each side. Column 2 is thus
    // outside the circle and must show the window's own colour, so the lamp paints no background.
    QCOMPARE(image.pixelColor(2, image.height() / 2), form.palette().color(QPalette::Window));
  }
}

void TestForm1::comm1AfterStartUpTouchesNoDevice() {
  test::FakePort port;
  TForm1 form;
  // Has to come before the first open, or COM1 would be looked up outside the fake.
  form.Comm1->SetPortDirectory(&port.directory);
  QCOMPARE(form.Comm1->objectName(), QString("Comm1"));
  QCOMPARE(form.Comm1->parent(), &form);
  QCOMPARE(form.Comm1->CommPort(), TComPortNumber::pnCOM1);
  QVERIFY(!form.Comm1->PortOpen());
  QVERIFY(!form.Comm1->DTREnabled());
  QVERIFY(!form.Comm1->RTSEnabled());
  QCOMPARE(form.Comm1->RThreshold(), 0u);
  QVERIFY(form.Comm1->OnReceiveData());
  QVERIFY(form.Comm1->OnModemStateChange());
  QVERIFY(!form.Comm1->OnReceiveError());
  QVERIFY(form.Timer1->isActive());
  QCOMPARE(form.Timer1->interval(), 100);
  QVERIFY(port.log.empty());
  form.Button1->click();
  // Shows that the fake does log an open, which gives the empty log above its meaning.
  QCOMPARE(port.log.front(), std::string("open COM1"));
}

void TestForm1::sendTextMode() {
  test::FakePort port;
  TForm1 form;
  form.Comm1->SetPortDirectory(&port.directory);
  form.Button1->click();
  form.Button2->click();
  // The text and its closing CR go out together in one write.
  QCOMPARE(port.writes.size(), std::size_t(1));
  const QByteArray expected = "This is a tet for zub VCL.\r\n\r";
  // 26 characters, the memo's own CR LF and the CR that Send adds make 29.
  QCOMPARE(expected.size(), 29);
  QCOMPARE(QByteArray(reinterpret_cast<const char*>(port.writes[0].data()), qsizetype(port.writes[0].size())), expected);
}

void TestForm1::sendBinaryMode() {
  test::FakePort port;
  TForm1 form;
  form.Comm1->SetPortDirectory(&port.directory);
  form.Button1->click();
  form.Check1->setChecked(true);
  form.Button2->click();
  // Binary mode ignores the memo and sends five fixed values, each in a write of its own.
  QCOMPARE(port.writes, (std::vector<Bytes>{{55}, {75}, {95}, {115}, {135}}));
}

void TestForm1::receiveTextMode() {
  MappedCom1 loop("loop");
  TForm1 form;
  form.Button1->click();
  setMemoText(*form.Memo1, "line one\r\nline two");
  form.Button2->click();  // the plug sends it straight back
  form.Button3->click();
  // The trailing CR came back too; a CR alone starts a new line in the memo.
  QCOMPARE(memoText(*form.Memo2), QByteArray("line one\r\nline two\r\n"));
  // Edit1 still holds "0", which takes everything that is waiting, so nothing stays behind.
  QCOMPARE(form.Comm1->DataCount(), 0u);
}

void TestForm1::sendTextIsUtf8ForAPyserialPeer() {
  test::SocatPair pair;
  MappedCom1 com1(pair.devicePath().c_str());
  TForm1 form;
  form.Button1->click();
  QVERIFY(form.Comm1->PortOpen());
  // The peer waits for 6 bytes: three for the euro sign, two for the accented e and one for the CR
  // that Send adds.
  test::BackgroundProcess peer({"/usr/bin/python3", PEER_SCRIPT, pair.peerPath(), "--receive", "6"});
  QTRY_VERIFY_WITH_TIMEOUT(form.Comm1->DataCount() > 0, 10000);  // the peer's ENQ: it listens
  form.Comm1->SetDataCount(0);
  form.Memo1->setPlainText(u"\u20AC\u00E9"_qs);  // as typed: "€é"
  form.Button2->click();
  const test::ProcessResult result = peer.wait(std::chrono::seconds(15));
  QCOMPARE(result.exitCode, 0);
  QVERIFY2(result.output.find("peer: received e2 82 ac c3 a9 0d\n") != std::string::npos, result.output.c_str());
}

void TestForm1::receivedTextIsUtf8() {
  test::FakePort port;
  TForm1 form;
  form.Comm1->SetPortDirectory(&port.directory);
  form.Button1->click();
  port.receive({'a', 0xC3, 0xA9, 0xE2, 0x82});  // the euro sign is cut after two of its bytes
  form.Button3->click();
  QCOMPARE(form.Memo2->toPlainText(), u"a\u00E9"_qs);
  // 0xAC completes the euro sign. 0xFF can never occur in UTF-8 and becomes U+FFFD, and the "!"
  // after it shows that decoding carries on past a bad byte.
  port.receive({0xAC, 0xFF, '!'});  // the rest of it arrives for the receive handler
  // Called directly, so no timer tick is needed. The button read the first two bytes of the euro
  // sign and the handler reads the third, so both must share one decoder state.
  form.Comm1ReceiveData(form.Comm1);
  QCOMPARE(form.Memo2->toPlainText(), u"a\u00E9\u20AC\uFFFD!"_qs);
  QCOMPARE(form.Comm1->DataCount(), 0u);
}

// Each Receive replaces the box's text, but the bytes of a character cut at the end of a
// read belong to the stream: the next Receive shows the character whole.
void TestForm1::receiveKeepsACharacterCutBetweenTwoReceives() {
  MappedCom1 loop("loop");
  TForm1 form;
  form.Button1->click();
  form.Comm1->SendText("ab\xC3");  // the plug sends it straight back
  form.Button3->click();
  QCOMPARE(form.Memo2->toPlainText(), u"ab"_qs);
  // The literal is split because a hex escape takes every hex digit that follows: written as one,
  // the "c" would be read as part of the escape.
  form.Comm1->SendText("\xA9" "c");
  form.Button3->click();
  QCOMPARE(form.Memo2->toPlainText(), u"\u00E9c"_qs);

  // With three bytes waiting and one taken per click, the first click shows nothing, as 0xC3 is
  // only half a character. The second completes it and the third shows "!".
  form.Edit1->setText("1");  // one byte a Receive
  form.Comm1->SendText("\xC3\xA9!");
  form.Button3->click();
  QCOMPARE(form.Memo2->toPlainText(), QString());
  form.Button3->click();
  QCOMPARE(form.Memo2->toPlainText(), u"\u00E9"_qs);
  form.Button3->click();
  QCOMPARE(form.Memo2->toPlainText(), u"!"_qs);
}

void TestForm1::receiveTakesEdit1Bytes() {
  test::FakePort port;
  TForm1 form;
  form.Comm1->SetPortDirectory(&port.directory);
  form.Button1->click();
  port.receive({'a', 'b', 'c', 'd', 'e'});
  form.Edit1->setText("2");
  form.Button3->click();
  QCOMPARE(memoText(*form.Memo2), QByteArray("ab"));
  // Two of the five bytes were read and three still wait in the device: Receive does not read
  // ahead of the length in Edit1.
  QCOMPARE(port.rx.size(), std::size_t(3));
}

void TestForm1::receiveBinaryListsEveryByte_data() {
  QTest::addColumn<QByteArray>("waiting");
  QTest::addColumn<QByteArray>("shown");
  // The length is given because the data holds a zero byte; without it QByteArray would stop there
  // and keep only the first byte.
  QTest::newRow("65 0 255") << QByteArray("\x41\x00\xff", 3) << QByteArray("65\r\n0\r\n255\r\n");
  QTest::newRow("zero first") << QByteArray("\x00\x07", 2) << QByteArray("0\r\n7\r\n");
  // With nothing waiting the expected text is empty, so Receive must still clear the "Memo2" that
  // the box starts with.
  QTest::newRow("nothing") << QByteArray() << QByteArray();
}

void TestForm1::receiveBinaryListsEveryByte() {
  QFETCH(QByteArray, waiting);
  QFETCH(QByteArray, shown);
  test::FakePort port;
  TForm1 form;
  form.Comm1->SetPortDirectory(&port.directory);
  form.Button1->click();
  form.Check1->setChecked(true);
  port.receive(Bytes(waiting.begin(), waiting.end()));
  form.Button3->click();
  QCOMPARE(memoText(*form.Memo2), shown);
  QVERIFY(port.rx.empty());
}

void TestForm1::receiveHandlerAppendsAtTheEnd() {
  test::FakePort port;
  TForm1 form;
  form.Comm1->SetPortDirectory(&port.directory);
  form.Button1->click();
  port.receive({'x', '\r', '\n', 'y'});
  const QTextDocument* before = form.Memo2->document();
  form.Comm1ReceiveData(form.Comm1);
  // The box starts as "Memo2" and a line break, so the received text begins on the second line and
  // the old text stays.
  QCOMPARE(memoText(*form.Memo2), QByteArray("Memo2\r\nx\r\ny"));
  QCOMPARE(form.Memo2->document(), before);
}

void TestForm1::conversion_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("valid");
  QTest::addColumn<uint>("inputLen");
  // Spaces and a sign may come first, and hex needs a prefix of $, x or 0X, so bare FFFFFFFF
  // fails. Decimal stops at the signed 32-bit limit: 2147483648 is one too many. Hex may fill all
  // 32 bits, and -1 arrives as 4294967295 because InputLen is unsigned.
  const struct {
    const char* text;
    bool valid;
    uint inputLen;
  } rows[] = {
      {"0", true, 0},          {"  42", true, 42},       {"-1", true, 4294967295u}, {"+7", true, 7},
      {"$FF", true, 255},      {"x1f", true, 31},        {"0X10", true, 16},        {"FFFFFFFF", false, 0},
      {"$FFFFFFFF", true, 4294967295u},                  {"2147483648", false, 0},  {"", false, 0},
      {"12a", false, 0},
  };
  // The empty text gets a tag of its own, since a row without a name could not be told apart in
  // the results.
  for (const auto& r : rows) QTest::newRow(*r.text ? r.text : "empty") << QString(r.text) << r.valid << r.inputLen;
}

void TestForm1::conversion() {
  QFETCH(QString, text);
  QFETCH(bool, valid);
  QFETCH(uint, inputLen);
  test::FakePort port;
  TForm1 form;
  form.Comm1->SetPortDirectory(&port.directory);
  form.Button1->click();
  // 99 is a marker that no row produces: finding it afterwards proves that a failed conversion
  // left InputLen alone.
  form.Comm1->SetInputLen(99);
  form.Edit1->setText(text);
  // Must exist before the click: the box is modal, and click() returns only after something has
  // closed it.
  test::ModalBoxAnswerer answerer;
  form.Button3->click();
  if (valid) {
    QVERIFY(answerer.boxes.empty());
    QCOMPARE(form.Comm1->InputLen(), inputLen);
    QCOMPARE(memoText(*form.Memo2), QByteArray());
  } else {
    QCOMPARE(answerer.texts(), QStringList{"'" + text + "' is not a valid integer value."});
    QCOMPARE(answerer.boxes[0].caption, applicationTitle());
    QCOMPARE(form.Comm1->InputLen(), 99u);
    // The number is converted before the memo is cleared, so a bad one leaves the old text in
    // place.
    QCOMPARE(memoText(*form.Memo2), QByteArray("Memo2\r\n"));
  }
}

void TestForm1::hugeInvalidNumberBoxFitsTheScreen() {
  test::FakePort port;
  TForm1 form;
  form.Comm1->SetPortDirectory(&port.directory);
  form.Button1->click();
  form.Edit1->setText(QLatin1Char('x') + QString(100 * 1024, QLatin1Char('9')));  // the box keeps 32767
  test::ModalBoxAnswerer answerer;
  form.Button3->click();
  QCOMPARE(answerer.boxes.size(), std::size_t(1));
  const test::RecordedBox& box = answerer.boxes[0];
  const QRect screen = form.screen()->availableGeometry();
  QVERIFY2(box.geometry.height() <= screen.height(), qPrintable(QString::number(box.geometry.height())));
  QVERIFY2(box.geometry.width() <= screen.width(), qPrintable(QString::number(box.geometry.width())));
  QVERIFY(box.text.startsWith("'x999"));
  QVERIFY(box.text.endsWith("999' is not a valid integer value."));
  // U+2026 is the ellipsis in place of the cut middle; the start and the end of the message are
  // both kept, so the user still sees what is wrong.
  QVERIFY(box.text.contains(QChar(0x2026)));
}

void TestForm1::boxesWithNoPort() {
  test::FakePort port;
  TForm1 form;
  form.Comm1->SetPortDirectory(&port.directory);
  test::ModalBoxAnswerer answerer;
  form.Button2->click();
  form.Button3->click();
  form.Button5->click();
  form.Button6->click();
  // Four clicks give two boxes: Send and Receive complain, while the DTR and RTS buttons do
  // nothing without a port. Send's box is captioned "Error" and Receive's has the application
  // title.
  QCOMPARE(answerer.boxes.size(), std::size_t(2));
  QCOMPARE(answerer.boxes[0].caption, QString("Error"));
  QCOMPARE(answerer.boxes[0].text, QString("COM Port is not opened yet!"));
  QCOMPARE(answerer.boxes[1].caption, applicationTitle());
  QCOMPARE(answerer.boxes[1].text, QString("COM Port is not opened yet!"));
  QCOMPARE(answerer.boxes[1].icon, QMessageBox::Critical);
  QCOMPARE(memoText(*form.Memo2), QByteArray("Memo2\r\n"));
  QVERIFY(!form.Comm1->DTREnabled() && !form.Comm1->RTSEnabled());
}

void TestForm1::openErrors() {
  MappedCom1 missing("/nonexistent/commtest-adapter");
  TForm1 form;
  test::ModalBoxAnswerer answerer;
  form.Button1->click();
  QCOMPARE(answerer.texts(), QStringList{"Error opening serial port."});
  QCOMPARE(answerer.boxes[0].caption, applicationTitle());
  QVERIFY(!form.Comm1->PortOpen());

  ::setenv("COMMTEST_COM1", "loop", 1);
  // The same form now opens the port, so the mapping is read at each open and not once at
  // construction.
  form.Button1->click();
  QVERIFY(form.Comm1->PortOpen());
  // Opening an open port is refused with a box of its own, and the port stays open.
  form.Button1->click();
  QCOMPARE(answerer.texts().last(), QString("COM Port has been opened!"));
  QCOMPARE(answerer.boxes.back().caption, QString("Error"));
  QVERIFY(form.Comm1->PortOpen());
}

void TestForm1::failedTickShowsTheExceptionDisplay() {
  test::FakePort port;
  TForm1 form;
  form.Comm1->SetPortDirectory(&port.directory);
  form.Button1->click();
  form.Comm1->SetRThreshold(1);
  // Closes the port in the middle of the tick that reported the byte, so that what the tick does
  // next with the port fails.
  form.Comm1->SetOnReceiveData([&](QObject*) { form.Comm1->SetPortOpen(false); });
  port.receive({1});
  test::ModalBoxAnswerer answerer;
  runTimers();
  // Several ticks fit in the wait, yet there is one box: once the port is closed, later ticks no
  // longer fail.
  QCOMPARE(answerer.texts(), QStringList{"COM Port is not opened yet!"});
  QCOMPARE(answerer.boxes[0].caption, applicationTitle());
  QCOMPARE(answerer.boxes[0].icon, QMessageBox::Critical);
  QCOMPARE(answerer.boxes[0].modality, Qt::ApplicationModal);
}

void TestForm1::lampsFollowTheLoopbackPlug() {
  MappedCom1 loop("loop");
  TForm1 form;
  form.show();
  form.Button1->click();
  form.Button5->click();  // DTR on: DSR and DCD come back on
  // The lamps change on a timer tick and not in the click handler, so each step waits before it
  // looks.
  runTimers();
  QCOMPARE(form.Shape1->brushColor(), kRed);
  QCOMPARE(form.Shape2->brushColor(), kRed);
  // The plug does not drive RI, so this lamp stays white throughout.
  QCOMPARE(form.Shape3->brushColor(), kWhite);
  QCOMPARE(form.Shape4->brushColor(), kWhite);
  QCOMPARE(centreColour(form.Shape1), kRed);
  QCOMPARE(form.Label5->text(), QString("Modem=48"));

  form.Button6->click();  // RTS on: CTS comes back on
  runTimers();
  QCOMPARE(form.Shape4->brushColor(), kRed);
  // CTS adds 8 to the 48 that DSR and DCD gave.
  QCOMPARE(form.Label5->text(), QString("Modem=56"));

  form.Button4->click();  // close: the lamps keep their colours
  runTimers();
  QCOMPARE(form.Shape1->brushColor(), kRed);
  QCOMPARE(form.Shape4->brushColor(), kRed);

  form.Button1->click();  // the open's block leaves DTR and RTS off...
  runTimers();
  QCOMPARE(form.Shape1->brushColor(), kWhite);
  // The property still says true from before the close although the line is off. The button
  // inverts the property, so the next press writes false and the lamp stays white; only the press
  // after that turns the line on.
  QVERIFY(form.Comm1->DTREnabled());
  form.Button5->click();  // ...and the first toggle writes false
  runTimers();
  QVERIFY(!form.Comm1->DTREnabled());
  QCOMPARE(form.Shape1->brushColor(), kWhite);
  form.Button5->click();
  runTimers();
  QCOMPARE(form.Shape1->brushColor(), kRed);
}

void TestForm1::enterPressesTheFocusedButton() {
  test::FakePort port;
  TForm1 form;
  form.Comm1->SetPortDirectory(&port.directory);
  form.show();
  form.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  form.Button1->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QVERIFY(form.Comm1->PortOpen());

  form.Button2->setFocus();
  // Press and release are sent apart to see the state between them: the button is down but nothing
  // has been written yet.
  QTest::keyPress(QApplication::focusWidget(), Qt::Key_Return);
  QVERIFY(form.Button2->isDown());  // as with Space: down while held, clicked on release
  QVERIFY(port.writes.empty());
  QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Return);
  QCOMPARE(port.writes.size(), std::size_t(1));

  form.Button5->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
  QVERIFY(form.Comm1->DTREnabled());
  // Space toggles DTR back off, so a wrongly accepted Ctrl+Return below would show up as DTR on.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  QVERIFY(!form.Comm1->DTREnabled());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
  QVERIFY(!form.Comm1->DTREnabled());

  form.Memo1->setFocus();  // the left box keeps Enter as a line break
  form.Memo1->moveCursor(QTextCursor::End);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
  // The text already ended in one line break; Return and the keypad's Enter add one each, which
  // makes three.
  QCOMPARE(memoText(*form.Memo1), QByteArray("This is a tet for zub VCL.\r\n\r\n\r\n"));
  // Still the one write from before: Enter in the memo did not press Send.
  QCOMPARE(port.writes.size(), std::size_t(1));
}

void TestForm1::closeTheWindow() {
  TForm1 form;
  form.show();
  QVERIFY(form.isVisible());
  // Two buttons read "Close": this one closes the window, while Button4 closes only the port.
  form.Button7->click();
  QVERIFY(!form.isVisible());
}

// Supplies main() with the application object that widgets need. The class is defined in this
// source file, so its generated meta-object code has to be included after it.
QTEST_MAIN(TestForm1)
#include "tst_Form1.moc"
