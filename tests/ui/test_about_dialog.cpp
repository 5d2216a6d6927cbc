// The About box driven through its real widgets, with the feedback posted to
// a local server and every message box answered by script.
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "diag/message_box.h"
#include "tests/ui/ui_test_support.h"
#include "tests/web/local_http_server.h"
#include "ui/about_dialog.h"
#include "web/url_opener.h"

using namespace talvik;
using namespace talvik::test;

namespace {

// The message box texts are compared exactly, trailing spaces and embedded line breaks included,
// so any change to the dialog's wording must be repeated here.
const char* const kNoMessage = "No message to send. \nPlease enter some text in to the message field ";
const char* const kTooLong = "This message is too long please shorten it and try again";
const char* const kSent = "Your message has been sent successfully\nThank you.";
const char* const kNotSent =
    "We were unable to send your message\nYou might not have a connection to the internet at this "
    "moment, please check your connection and try again.\nIf you are still unable to send your "
    "message please manually contact technical support (support@talvik.example)";
const char* const kUnsent = "There are some messages not sent. \nAre you sure you want to Exit? ";
// This is the form body the dialog posts ahead of the encoded comment, and
// sendPostsTheCommentWithCrBrLineBreaks appends the expected encoding to it.
const std::string kFeedbackPrefix = "action=sendfeedback&product=Talvik&productv=1.02aC&message=";

}  // namespace

// Every test slot gets a fresh environment, scripted boxes, server and dialog from init, and
// cleanup tears them down again, so no state carries from one slot to the next.
class TestAboutDialog : public QObject {
  Q_OBJECT

 private slots:
  // Lists the loopback addresses in no_proxy so that posts to the local server are not routed
  // through a proxy set in the environment.
  void initTestCase() { ::setenv("no_proxy", "127.0.0.1,localhost", 1); }

  // The server is created before the dialog because the dialog takes the server root at
  // construction, and the URL opener only records addresses so that no browser is launched.
  void init() {
    environment_ = std::make_unique<UiTestEnvironment>();
    boxes_ = std::make_unique<ScriptedMessageBoxes>();
    server_ = std::make_unique<LocalHttpServer>();
    // This default answer is the one the send tests treat as success, and failedSendKeepsTheText
    // replaces it for its failing rows.
    server_->RespondWith("Status: pass");
    opened_.clear();
    SetUrlOpener([this](const std::string& address) { opened_.push_back(address); });
    dialog_ = std::make_unique<CAboutDlg>(nullptr, server_->Root());
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
  }

  // Teardown runs in the reverse order of init, so the dialog is gone before the opener it might
  // call is cleared and before the server closes.
  void cleanup() {
    dialog_.reset();
    SetUrlOpener({});
    server_.reset();
    boxes_.reset();
    environment_.reset();
  }

  void showsTheVersionLinesAndHasTheCommentsFocused() {
    QCOMPARE(dialog_->windowTitle(), QStringLiteral("About Talvik"));
    // The kept version text uses CR LF line ends, while the widget below shows the same lines
    // split by plain newlines.
    QCOMPARE(dialog_->version_text(), std::string("Talvik 1.02aC\r\nLast Update: July 21 2011\r\n"));
    QCOMPARE(dialog_->version_box()->toPlainText(),
             QStringLiteral("Talvik 1.02aC\nLast Update: July 21 2011\n"));
    QVERIFY(dialog_->version_box()->isReadOnly());
    QCOMPARE(dialog_->comments_box()->toPlainText(), QString());
    QCOMPARE(QApplication::focusWidget(), dialog_->comments_box());
    QCOMPARE(dialog_->send_button()->text(), QStringLiteral("Send"));
    QCOMPARE(dialog_->exit_button()->text(), QStringLiteral("Exit"));
    QCOMPARE(dialog_->web_link_button()->text(), QStringLiteral("www.talvik.example"));
    QVERIFY(dialog_->logo()->pixmap().width() > 0);
    // Tab order: comments, Send, web address, Exit.
    for (QWidget* next : std::initializer_list<QWidget*>{
             dialog_->send_button(), dialog_->web_link_button(), dialog_->exit_button()}) {
      // Each Tab press moves focus from the current widget, and the loop checks that focus reaches
      // Send, the web address and Exit in turn.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
  }

  // What screenshots showed: a clipped button caption, a read-only box that
  // looked editable, scroll bars with nothing to scroll.
  void looksAsItBehaves() {
    QPushButton* link = dialog_->web_link_button();
    // On failure the message reports the actual width, which shows how far the caption is clipped.
    QVERIFY2(link->width() >= link->sizeHint().width(), qPrintable(QString::number(link->width())));
    QVERIFY(link->geometry().right() < dialog_->width());
    QPlainTextEdit* version = dialog_->version_box();
    // The read-only box takes the window colour as its base so it does not look editable, while
    // the comments box keeps a distinct base.
    QCOMPARE(version->palette().color(QPalette::Base), version->palette().color(QPalette::Window));
    QVERIFY(dialog_->comments_box()->palette().color(QPalette::Base) !=
            dialog_->comments_box()->palette().color(QPalette::Window));
    QVERIFY(!version->verticalScrollBar()->isVisible());
    QVERIFY(!dialog_->comments_box()->verticalScrollBar()->isVisible());
    // Twenty typed returns become line breaks, enough to overflow the box, and QTRY_VERIFY waits
    // until the relaid view shows its scroll bar.
    QTest::keyClicks(dialog_->comments_box(), QString(20, QChar('\r')));
    QTRY_VERIFY(dialog_->comments_box()->verticalScrollBar()->isVisible());
  }

  // Return on a focused button presses that button.
  void returnPressesTheFocusedButton() {
    // With the comments empty, Return on Send gives the no-message box and leaves the dialog open,
    // whereas Return on Exit closes it without asking.
    dialog_->send_button()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dialog_->send_button(), Qt::Key_Return);
    QCOMPARE(boxes_->texts(), QStringList({kNoMessage}));
    QVERIFY(dialog_->isVisible());
    dialog_->exit_button()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dialog_->exit_button(), Qt::Key_Return);
    QVERIFY(!dialog_->isVisible());
  }

  // The limit is 1024 characters after each line break counts as CR LF, so 1022 'b' plus a break
  // counts as 1024 and is sent, while 1023 plus a break counts as 1025 and is refused; spaces
  // alone are sent, but empty text is not.
  void sendChecksTheLength_data() {
    QTest::addColumn<QString>("comment");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("box");
    QTest::newRow("1024 characters") << QString(1024, 'a') << true << QString(kSent);
    QTest::newRow("1025 characters") << QString(1025, 'a') << false << QString(kTooLong);
    QTest::newRow("spaces only") << QStringLiteral("   ") << true << QString(kSent);
    QTest::newRow("empty") << QString() << false << QString(kNoMessage);
    // A line break counts as the two characters CR LF.
    QTest::newRow("1022 and a line break") << QString(1022, 'b') + "\n" << true << QString(kSent);
    QTest::newRow("1023 and a line break") << QString(1023, 'b') + "\n" << false << QString(kTooLong);
  }

  // Each row expects exactly one OK box and a request only on success; success clears the
  // comments, refusal keeps them, and in both cases the caption returns to Send.
  void sendChecksTheLength() {
    QFETCH(QString, comment);
    QFETCH(bool, sent);
    QFETCH(QString, box);
    dialog_->comments_box()->setPlainText(comment);
    QTest::mouseClick(dialog_->send_button(), Qt::LeftButton);
    QCOMPARE(boxes_->texts(), QStringList{box});
    QCOMPARE(boxes_->boxes().front().type, kMbOk);
    QCOMPARE(server_->RequestCount(), sent ? 1u : 0u);
    if (sent) {
      QCOMPARE(dialog_->comments_box()->toPlainText(), QString());
    } else {
      QCOMPARE(dialog_->comments_box()->toPlainText(), comment);
    }
    QCOMPARE(dialog_->send_button()->text(), QStringLiteral("Send"));
    QVERIFY(dialog_->isVisible());
  }

  void sendPostsTheCommentWithCrBrLineBreaks() {
    QString caption_during_send;
    // The scripted presenter reads the Send caption while the result box is up, which shows that
    // the button still reads "Please Wait..." at that point.
    SetMessageBoxPresenter([&](int, const std::string&, const std::string&) {
      caption_during_send = dialog_->send_button()->text();
      return kIdOk;
    });
    dialog_->comments_box()->setPlainText(QStringLiteral("Works well.\nJane, 100% happy"));
    QTest::mouseClick(dialog_->send_button(), Qt::LeftButton);
    QCOMPARE(caption_during_send, QStringLiteral("Please Wait..."));
    QCOMPARE(dialog_->send_button()->text(), QStringLiteral("Send"));
    const auto requests = server_->Requests();
    QCOMPARE(requests.size(), 1u);
    QCOMPARE(requests[0].target, std::string("/script/mcp/"));
    // Traced encoding of "Works well.\nJane, 100% happy": space becomes %20, the newline becomes
    // %0D followed by an encoded <br>, the comma becomes %2C and the percent sign becomes __p__.
    QCOMPARE(requests[0].body,
             kFeedbackPrefix + "Works%20well.%0D%3Cbr%3EJane%2C%20100__p__%20happy");
  }

  void failedSendKeepsTheText_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("refused connection") << 0;
    QTest::newRow("answer without the marker") << 1;
    QTest::newRow("empty answer") << 2;
  }

  // Row 0 points the dialog at a port that refuses connections, row 1 answers 500 with a page
  // lacking the success text, and row 2 answers 200 with nothing; each must show the not-sent box
  // and keep the comment.
  void failedSendKeepsTheText() {
    QFETCH(int, how);
    std::string root = server_->Root();
    if (how == 0) {
      root = "http://127.0.0.1:" + std::to_string(RefusingPort()) + "/";
    } else {
      server_->RespondWith(how == 1 ? "<html>Internal error</html>" : "", how == 1 ? 500 : 200);
    }
    // A local dialog is built here because the server root is fixed at construction, and the one
    // made in init still uses the default root.
    CAboutDlg dialog(nullptr, root);
    dialog.show();
    dialog.comments_box()->setPlainText(QStringLiteral("Please call me back"));
    QTest::mouseClick(dialog.send_button(), Qt::LeftButton);
    QCOMPARE(boxes_->texts(), QStringList{QString(kNotSent)});
    QCOMPARE(dialog.comments_box()->toPlainText(), QStringLiteral("Please call me back"));
    QCOMPARE(dialog.send_button()->text(), QStringLiteral("Send"));
  }

  void boxesAreLogged() {
    QTest::mouseClick(dialog_->send_button(), Qt::LeftButton);  // empty comments
    const std::string log = ReadFileBytes(environment_->dir() / "log.txt");
    // Line breaks inside a text are written as CR LF.
    std::string text = kNoMessage;
    // kNoMessage holds a single newline, so replacing the first one gives exactly the CR LF form
    // the log writes.
    text.replace(text.find('\n'), 1, "\r\n");
    QVERIFY2(log.find("MessageAndLog iType=[0] msg=[" + text + "]") != std::string::npos, log.c_str());
    QVERIFY(log.find("MessageAndLog return = [ 1]") != std::string::npos);
  }

  void exitWithoutTextClosesWithoutAQuestion() {
    QTest::mouseClick(dialog_->exit_button(), Qt::LeftButton);
    QVERIFY(boxes_->boxes().empty());
    QVERIFY(!dialog_->isVisible());
    // Exit with nothing typed accepts the dialog, whereas Escape further down rejects it.
    QCOMPARE(dialog_->result(), int(QDialog::Accepted));
  }

  void exitWithTextAsks_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Yes") << kIdYes << true;
    QTest::newRow("No") << kIdNo << false;
  }

  void exitWithTextAsks() {
    QFETCH(int, answer);
    QFETCH(bool, closes);
    dialog_->comments_box()->setPlainText(QStringLiteral("unsent thoughts"));
    // The answer is queued before the click because the question box is shown during the click and
    // takes its reply from the queue.
    boxes_->QueueAnswer(answer);
    QTest::mouseClick(dialog_->exit_button(), Qt::LeftButton);
    QCOMPARE(boxes_->texts(), QStringList{QString(kUnsent)});
    QCOMPARE(boxes_->boxes().front().type, kMbYesNo);
    QCOMPARE(dialog_->isVisible(), !closes);
    QCOMPARE(dialog_->comments_box()->toPlainText(), QStringLiteral("unsent thoughts"));
    QCOMPARE(server_->RequestCount(), 0u);
  }

  void escapeClosesAtOnce() {
    dialog_->comments_box()->setPlainText(QStringLiteral("unsent thoughts"));
    // Escape closes and rejects at once, skipping the unsent-text question that Exit asks.
    QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    QVERIFY(!dialog_->isVisible());
    QCOMPARE(dialog_->result(), int(QDialog::Rejected));
    QVERIFY(boxes_->boxes().empty());
  }

  void webAddressButtonOpensTheReferralPage() {
    QTest::mouseClick(dialog_->web_link_button(), Qt::LeftButton);
    // The link goes through the URL opener as a referral address under the server root, so the
    // dialog itself sends no HTTP request.
    QCOMPARE(opened_, std::vector<std::string>{server_->Root() +
                                               "script/mcp/?action=referral&product=Talvik&productv=1.02aC"});
    QVERIFY(dialog_->isVisible());
    QCOMPARE(server_->RequestCount(), 0u);
  }

 private:
  std::unique_ptr<UiTestEnvironment> environment_;
  std::unique_ptr<ScriptedMessageBoxes> boxes_;
  std::unique_ptr<LocalHttpServer> server_;
  std::unique_ptr<CAboutDlg> dialog_;
  std::vector<std::string> opened_;
};

// QTEST_MAIN creates the QApplication and runs the slots, and the moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestAboutDialog)
#include "test_about_dialog.moc"
