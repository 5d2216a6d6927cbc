// The main window's maker-facing handlers: the rotating banner and its
// click-through, Help > About, Help > Check for updates, the hand cursor.
#pragma once

#include <array>
#include <string>

#include <QObject>
#include <QPixmap>

#include "web/maker_site.h"

class QLabel;
class QTimer;
class QWidget;

namespace talvik {

class CWebServiceClient;

// Installs the desktop's browser (QDesktopServices) as the URL opener.
void InstallDesktopUrlOpener();

// The pointing-hand cursor over a clickable area; for a scroll area (the
// adapter list) over its viewport too.
void SetHandCursor(QWidget* widget);

class MakerFeatures : public QObject {
  Q_OBJECT

 public:
  static constexpr int kBannerTimerId = 6;
  static constexpr int kBannerIntervalMs = 5000;
  static constexpr int kBannerCount = 4;

  // `window` parents the boxes and the About box; `banner` shows the banners
  // and takes the clicks; `client` is the window's own web-service client.
  // `banner_timer`: the window's banner timer when the window dispatches its ticks
  // to RotateBanner itself; without one the features keep their own.
  MakerFeatures(QWidget* window, QLabel* banner, CWebServiceClient& client,
                std::string site_root = std::string(MakerSiteRoot()),
                QTimer* banner_timer = nullptr);

  // Loads the four banners, shows one and starts the banner timer.
  void SetupBanner();
  // Gives the window's client the product identity.
  void SetupWebClient();

  // Restarts the 5-second timer and shows a banner: banner 0 with odds 7 in
  // 10, each other with 1 in 10, from the process's unseeded generator.
  void RotateBanner();
  // Shows banner `index` (0 to 3).
  void ShowBanner(int index);
  // Opens the page of the banner on show.
  void OnBannerClicked();
  void OnAbout();
  void OnCheckForUpdates();

  int banner_index() const { return banner_index_; }
  QTimer* banner_timer() const { return banner_timer_; }
  const QPixmap& banner_bitmap(int index) const { return banner_bitmaps_.at(static_cast<std::size_t>(index)); }
  // The address a click on banner `index` opens.
  std::string BannerAddress(int index) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  QLabel* banner_;
  CWebServiceClient& client_;
  std::string site_root_;
  std::array<QPixmap, kBannerCount> banner_bitmaps_;
  int banner_index_ = 0;
  QTimer* banner_timer_;
};

}  // namespace talvik
