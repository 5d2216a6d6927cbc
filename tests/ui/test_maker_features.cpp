// The main window's maker-facing handlers: banner rotation and clicks, the
// update check's outcomes, the About box and the hand cursor.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdlib>
#include <memory>

#include "diag/message_box.h"
#include "tests/ui/ui_test_support.h"
#include "tests/web/local_http_server.h"
#include "ui/about_dialog.h"
#include "ui/maker_features.h"
#include "web/url_opener.h"
#include "web/web_service_client.h"

using namespace talvik;
using namespace talvik::test;

namespace {

const char* const kNoUpdates = "No updates available ";
const char* const kUpdateQuestion =
    "There is a new version of this application available.\nWould you like to download the new "
    "version?";
const char* const kNoConnection =
    "We could not connect to our servers.\nOur servers could be down or \nYou might not have a "
    "connection to the internet at this moment, please check your connection and try again.";

// The banner the rotation picks from one draw of the generator.
int BannerFromDraw(int draw) {
  // For example, a draw of 42 gives index 2 and banner 2, while 17 gives index 7, which maps to
  // banner 0; indices 0 and 4 through 9 all give banner 0, so it has 7 of the 10 outcomes.
  const int index = draw % 10;
  return index > 3 ? 0 : index;
}

}  // namespace

class TestMakerFeatures : public QObject {
  Q_OBJECT

 private slots:
  // Requests to the local test server go directly to it, without passing through any proxy set in
  // the environment.
  void initTestCase() { ::setenv("no_proxy", "127.0.0.1,localhost", 1); }

  // Runs before each test function, so every test gets a new server, client, window and
  // MakerFeatures, and an empty list of opened addresses.
  void init() {
    environment_ = std::make_unique<UiTestEnvironment>();
    boxes_ = std::make_unique<ScriptedMessageBoxes>();
    server_ = std::make_unique<LocalHttpServer>();
    opened_.clear();
    // Every address the code under test asks to open is recorded in opened_ instead of starting a
    // browser.
    SetUrlOpener([this](const std::string& address) { opened_.push_back(address); });
    window_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window_.get());
    banner_ = new QLabel(window_.get());
    // The label is larger than the 550x80 banners checked below, and centred alignment places each
    // one in the middle of it.
    banner_->setFixedSize(558, 98);
    banner_->setAlignment(Qt::AlignCenter);
    layout->addWidget(banner_);
    other_button_ = new QPushButton(QStringLiteral("Start"), window_.get());
    layout->addWidget(other_button_);
    client_ = std::make_unique<CWebServiceClient>(server_->Root());
    // The features keep the window, the label and a reference to client_, so they must be
    // destroyed before any of them; cleanup resets them first for that reason.
    features_ = std::make_unique<MakerFeatures>(window_.get(), banner_, *client_, server_->Root());
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }

  // Destroys things in the reverse order of their dependencies; the URL opener captures this and
  // is cleared before the fixture's other members go.
  void cleanup() {
    features_.reset();
    window_.reset();
    client_.reset();
    SetUrlOpener({});
    server_.reset();
    boxes_.reset();
    environment_.reset();
  }

  void setupLoadsTheBannersAndStartsTimerSix() {
    features_->SetupBanner();
    for (int i = 0; i < MakerFeatures::kBannerCount; ++i) {
      QCOMPARE(features_->banner_bitmap(i).size(), QSize(550, 80));
    }
    QVERIFY(features_->banner_index() >= 0 && features_->banner_index() <= 3);
    QCOMPARE(banner_->pixmap().cacheKey(),
             features_->banner_bitmap(features_->banner_index()).cacheKey());
    QVERIFY(features_->banner_timer()->isActive());
    QCOMPARE(features_->banner_timer()->interval(), 5000);
    QVERIFY(!features_->banner_timer()->isSingleShot());
  }

  // Calling srand(1) puts the generator back in the state it has at program start. Seeding the
  // same way twice replays the same sequence, so shown equals expected only if each RotateBanner
  // makes exactly one rand() call and maps it as BannerFromDraw does.
  void rotationFollowsTheUnseededGenerator() {
    features_->SetupBanner();
    // The generator's sequence from its initial state, then the banners
    // shown when it starts there.
    std::srand(1);
    std::vector<int> expected;
    for (int i = 0; i < 400; ++i) expected.push_back(BannerFromDraw(std::rand()));
    std::srand(1);
    std::vector<int> shown;
    int counts[4] = {};
    for (int i = 0; i < 400; ++i) {
      features_->RotateBanner();
      shown.push_back(features_->banner_index());
      ++counts[features_->banner_index()];
    }
    QCOMPARE(shown, expected);
    // Banner 0 has odds 7 in 10, the others 1 in 10 each.
    QVERIFY2(counts[0] > 240 && counts[0] < 320, qPrintable(QString::number(counts[0])));
    for (int i = 1; i < 4; ++i) QVERIFY(counts[i] > 15 && counts[i] < 70);
  }

  // SetupBanner has already drawn once, so after reseeding one rand() is thrown away to stand in
  // for that draw, and the timer's first tick then uses the second value.
  void timerSixRotatesEveryFiveSeconds() {
    features_->SetupBanner();
    // From the generator's initial state, the first tick makes the second draw.
    std::srand(1);
    std::rand();
    const int second_draw = std::rand();
    std::srand(1);
    std::rand();
    QSignalSpy ticks(features_->banner_timer(), &QTimer::timeout);
    // One 5000 ms interval has to pass, so six seconds leaves a margin.
    QVERIFY(ticks.wait(6000));
    QCOMPARE(features_->banner_index(), BannerFromDraw(second_draw));
    QVERIFY(features_->banner_timer()->isActive());  // restarted, never stopped
  }

  // A timer passed to the constructor is used in place of the features' own, so SetupBanner starts
  // the window's timer.
  void rotationRestartsTheWindowsOwnTimerWhenGiven() {
    QTimer window_timer;
    MakerFeatures features(window_.get(), banner_, *client_, server_->Root(), &window_timer);
    QCOMPARE(features.banner_timer(), &window_timer);
    features.SetupBanner();
    QVERIFY(window_timer.isActive());
    QCOMPARE(window_timer.interval(), 5000);
    // The fixture's features_ never had SetupBanner called in this test, so its timer must still
    // be idle.
    QVERIFY(!features_->banner_timer()->isActive());  // no second timer ticks
  }

  void bannerClickOpensThePageOfTheBannerOnShow_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("page");
    for (int i = 0; i < 4; ++i) {
      QTest::newRow(qPrintable(QStringLiteral("banner %1").arg(i)))
          << i << QStringLiteral("a/orvane_utility_zarvel_banner%1").arg(i);
    }
  }

  void bannerClickOpensThePageOfTheBannerOnShow() {
    QFETCH(int, index);
    QFETCH(QString, page);
    features_->SetupBanner();
    features_->ShowBanner(index);
    QCOMPARE(banner_->pixmap().cacheKey(), features_->banner_bitmap(index).cacheKey());
    QTest::mouseClick(banner_, Qt::LeftButton);
    // The click opens the server root, then the banner's page, then a fixed ref query naming
    // product and version.
    const std::string expected = server_->Root() + page.toStdString() + "?ref=Talvik(1.02aC)";
    QCOMPARE(opened_, std::vector<std::string>{expected});
    // A banner click should open its page without showing any message box.
    QVERIFY(boxes_->boxes().empty());
  }

  void everyClickAfterARotationOpensABannerPage() {
    features_->SetupBanner();
    for (int i = 0; i < 30; ++i) {
      features_->RotateBanner();
      QTest::mouseClick(banner_, Qt::LeftButton);
    }
    QCOMPARE(opened_.size(), 30u);
    for (const std::string& address : opened_) {
      const std::string prefix = server_->Root() + "a/orvane_utility_zarvel_banner";
      // The 19 is the length of "?ref=Talvik(1.02aC)"; together with the prefix check this leaves
      // exactly one character, the banner digit, between prefix and query.
      QVERIFY2(address.rfind(prefix, 0) == 0 && address.size() == prefix.size() + 1 + 19 &&
                   address.substr(prefix.size() + 1) == "?ref=Talvik(1.02aC)",
               address.c_str());
    }
  }

  // SetHandCursor sets the pointing hand on the banner and on the tree's viewport; other widgets
  // and the window keep the arrow.
  void handCursorOverTheBannerAndTheAdapterList() {
    QTreeWidget adapters(window_.get());
    SetHandCursor(&adapters);
    QCOMPARE(banner_->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(adapters.viewport()->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(other_button_->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(window_->cursor().shape(), Qt::ArrowCursor);
  }

  void webClientSetupGivesTheProductIdentity() {
    // Before SetupWebClient the client reports ProductNotSet; afterwards the product identity
    // shows up in the request body.
    QCOMPARE(client_->IsConfigured(), WebResult::ProductNotSet);
    features_->SetupWebClient();
    QCOMPARE(client_->IsConfigured(), WebResult::Success);
    server_->RespondWith("Status: no update");
    features_->OnCheckForUpdates();
    QCOMPARE(server_->RequestCount(), 1u);
    QCOMPARE(server_->Requests()[0].body,
             std::string("action=checkforupdates&product=Talvik&productv=1.02aC"));
  }

  // Each row gives the server's reply, whether the connection is refused, the queued answer, the
  // expected box text and type, and whether the installer page gets opened.
  void checkForUpdatesOutcomes_data() {
    QTest::addColumn<QString>("response");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("downloads");
    QTest::newRow("no update") << "Status: no update" << false << kIdOk << kNoUpdates << kMbOk << false;
    QTest::newRow("update, Yes") << "Status: update" << false << kIdYes << kUpdateQuestion << kMbYesNo
                                 << true;
    QTest::newRow("update, No") << "Status: update" << false << kIdNo << kUpdateQuestion << kMbYesNo
                                << false;
    QTest::newRow("empty answer") << "" << false << kIdOk << kNoConnection << kMbOk << false;
    QTest::newRow("error page") << "<html>Bad Gateway</html>" << false << kIdOk << kNoConnection
                                << kMbOk << false;
    QTest::newRow("refused connection") << "" << true << kIdOk << kNoConnection << kMbOk << false;
  }

  void checkForUpdatesOutcomes() {
    QFETCH(QString, response);
    QFETCH(bool, refused);
    QFETCH(int, answer);
    QFETCH(QString, box);
    QFETCH(int, type);
    QFETCH(bool, downloads);
    std::string root = server_->Root();
    // With refused set, client and features aim at another port, so the local server gets no
    // request, as the last check shows.
    if (refused) root = "http://127.0.0.1:" + std::to_string(RefusingPort()) + "/";
    CWebServiceClient client(root);
    MakerFeatures features(window_.get(), banner_, client, root);
    features.SetupWebClient();
    server_->RespondWith(response.toStdString());
    // In the rows without a question the OK box takes this answer; only a Yes to the update
    // question opens the installer.
    boxes_->QueueAnswer(answer);
    features.OnCheckForUpdates();
    // Exactly one box is expected for each outcome.
    QCOMPARE(boxes_->texts(), QStringList{box});
    QCOMPARE(boxes_->boxes().front().type, type);
    const std::vector<std::string> expected =
        downloads ? std::vector<std::string>{root + "files/resources/Installer_Talvik.exe"}
                  : std::vector<std::string>{};
    QCOMPARE(opened_, expected);
    QCOMPARE(server_->RequestCount(), refused ? 0u : 1u);
  }

  void aboutOpensTheAboutBox() {
    QString title;
    bool is_about_box = false;
    // OnAbout blocks in the dialog's own event loop, so the handler is registered first; it
    // records the dialog and rejects it so the call returns.
    WhenModalOpens([&](QWidget* dialog) {
      title = dialog->windowTitle();
      is_about_box = qobject_cast<CAboutDlg*>(dialog) != nullptr;
      static_cast<QDialog*>(dialog)->reject();
    });
    features_->OnAbout();
    QVERIFY(is_about_box);
    QCOMPARE(title, QStringLiteral("About Talvik"));
    // After the dialog is rejected, no modal widget may remain open.
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

 private:
  std::unique_ptr<UiTestEnvironment> environment_;
  std::unique_ptr<ScriptedMessageBoxes> boxes_;
  std::unique_ptr<LocalHttpServer> server_;
  std::unique_ptr<QWidget> window_;
  // banner_ and other_button_ have window_ as their parent, so window_ deletes them; these
  // pointers do not own them.
  QLabel* banner_ = nullptr;
  QPushButton* other_button_ = nullptr;
  std::unique_ptr<CWebServiceClient> client_;
  std::unique_ptr<MakerFeatures> features_;
  // Holds each address passed to the URL opener, in the order of the calls.
  std::vector<std::string> opened_;
};

QTEST_MAIN(TestMakerFeatures)
#include "test_maker_features.moc"
