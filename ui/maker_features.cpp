/*
 * Connects the main window's banner label, About box and update check to the web-service client
 * and the message-box functions. The constructor hooks the banner for clicks. When no timer is
 * passed in, it also makes its own timer that calls RotateBanner. SetupBanner loads the pixmaps
 * and then shows the first banner, which starts the timer. Each rotation stores the shown index in
 * banner_index_, and a left click on the label opens the page BannerAddress builds from that same
 * index. OnCheckForUpdates turns the client's answer into one of three message boxes.
 */
#include "ui/maker_features.h"

#include <cstdio>
#include <cstdlib>

#include <QAbstractScrollArea>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "diag/logs.h"
#include "diag/message_box.h"
#include "ui/about_dialog.h"
#include "web/url_opener.h"
#include "web/web_service_client.h"

namespace talvik {
namespace {

constexpr const char* kNoUpdatesText = "No updates available ";
constexpr const char* kUpdateQuestion =
    "There is a new version of this application available.\nWould you like to download the new "
    "version?";
constexpr const char* kNoConnectionText =
    "We could not connect to our servers.\nOur servers could be down or \nYou might not have a "
    "connection to the internet at this moment, please check your connection and try again.";

constexpr const char* kBannerResources[MakerFeatures::kBannerCount] = {
    ":/maker/banner0.png", ":/maker/banner1.png", ":/maker/banner2.png", ":/maker/banner3.png"};

}  // namespace

void InstallDesktopUrlOpener() {
  // Each address is handed to the desktop's default handler as a QUrl built from its text.
  SetUrlOpener([](const std::string& address) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
  });
}

void SetHandCursor(QWidget* widget) {
  widget->setCursor(Qt::PointingHandCursor);
  // A scroll area's content is drawn by its viewport, a separate child widget, so the cursor is
  // set there as well.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) {
    area->viewport()->setCursor(Qt::PointingHandCursor);
  }
}

MakerFeatures::MakerFeatures(QWidget* window, QLabel* banner, CWebServiceClient& client,
                             std::string site_root, QTimer* banner_timer)
    : QObject(window),
      window_(window),
      banner_(banner),
      client_(client),
      site_root_(std::move(site_root)),
      banner_timer_(banner_timer) {
  // A window that passes its own timer dispatches the ticks itself, so only the timer made here is
  // connected to RotateBanner; as a child of this object it goes with it.
  if (banner_timer_ == nullptr) {
    banner_timer_ = new QTimer(this);
    banner_timer_->setObjectName(QStringLiteral("banner_timer_6"));
    connect(banner_timer_, &QTimer::timeout, this, &MakerFeatures::RotateBanner);
  }
  // A QLabel has no click signal of its own.
  banner_->installEventFilter(this);
  SetHandCursor(banner_);
}

void MakerFeatures::SetupBanner() {
  for (int i = 0; i < kBannerCount; ++i) {
    banner_bitmaps_[static_cast<std::size_t>(i)] = QPixmap(QString::fromLatin1(kBannerResources[i]));
    // A failed load is only logged; that slot keeps a null pixmap and the loop goes on with the
    // other banners.
    if (banner_bitmaps_[static_cast<std::size_t>(i)].isNull()) {
      DebugLog("Err banner %d could not be loaded from %s", i, kBannerResources[i]);
    }
  }
  RotateBanner();
}

void MakerFeatures::SetupWebClient() { client_.SetProduct(std::string(kProductName), ProductVersion()); }

void MakerFeatures::RotateBanner() {
  banner_timer_->start(kBannerIntervalMs);  // restarts it; it is never stopped
  // Never seeded: every run shows the same sequence of banners.
  int index = std::rand() % 10;
  if (index > 3) index = 0;
  ShowBanner(index);
}

void MakerFeatures::ShowBanner(int index) {
  // An index outside 0 to 3 shows banner 0, so banner_index_ stays a valid slot for
  // banner_bitmaps_ and BannerAddress.
  banner_index_ = index >= 0 && index < kBannerCount ? index : 0;
  banner_->setPixmap(banner_bitmaps_[static_cast<std::size_t>(banner_index_)]);
}

std::string MakerFeatures::BannerAddress(int index) const {
  // Index 1 to 3 picks its own page path, anything else the page of banner 0; e.g. index 2 gives
  // site_root_ + kBannerPagePaths[2] + "?ref=" + kProductName + "(" + ProductVersion() + ")".
  const std::string_view page = kBannerPagePaths[index >= 1 && index <= 3 ? index : 0];
  return site_root_ + std::string(page) + "?ref=" + std::string(kProductName) + "(" + ProductVersion() + ")";
}

void MakerFeatures::OnBannerClicked() { OpenInBrowser(BannerAddress(banner_index_)); }

void MakerFeatures::OnAbout() {
  CAboutDlg about(window_, site_root_);
  about.exec();
}

void MakerFeatures::OnCheckForUpdates() {
  switch (client_.CheckForUpdates()) {
    case WebResult::NoUpdate:
      AlertAndLog("%s", kNoUpdatesText);
      break;
    case WebResult::UpdateAvailable:
      // Only a Yes answer opens the installer page; any other answer leaves things as they are.
      if (MessageAndLog(kMbYesNo, "%s", kUpdateQuestion) == kIdYes) {
        OpenInBrowser(site_root_ + std::string(kInstallerPath));
      }
      break;
    // Any result other than the two above gets the no-connection box.
    default:
      AlertAndLog("%s", kNoConnectionText);
      break;
  }
}

bool MakerFeatures::eventFilter(QObject* watched, QEvent* event) {
  // The click counts on release, and only when the release is still over the label, so pressing on
  // the banner and dragging off it opens nothing.
  if (watched == banner_ && event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton && banner_->rect().contains(mouse->position().toPoint())) {
      OnBannerClicked();
      // Returning true consumes the release; every other event goes on to the base filter
      // unchanged.
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace talvik
