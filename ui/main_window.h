// The main window: adapter list, output file with Browse, message list,
// Create a Filter, Start/Stop and Exit, the banner and the menu bar. It holds
// no logic of its own: every handler calls into the core (the monitoring
// run, the adapter list, the message list, the settings record).
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <memory>

#include "capture/adapter_discovery.h"
#include "filtering/capture_settings.h"
#include "capture/monitoring_run.h"
#include "analysis/network_analysis.h"
#include "diag/message_list.h"
#include "ui/maker_features.h"
#include "web/web_service_client.h"

class QAction;
class QComboBox;
class QLineEdit;
class QListWidget;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QTreeWidget;

namespace talvik {

class DevicesWindow;

// The banner picture: reports clicks.
class BannerPicture : public QLabel {
  Q_OBJECT

 public:
  explicit BannerPicture(QWidget* parent = nullptr);

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class CTalvikDlg : public QDialog,
                   private MessageListObserver,
                   private AdapterListObserver,
                   private RunView {
  Q_OBJECT

 public:
  // Timer ids, as the timer handler dispatches them.
  static constexpr int kDrainTimer = 1;
  static constexpr int kDiscoveryTimer = 2;
  static constexpr int kBannerTimer = 6;
  static constexpr int kBannerPeriodMs = 5000;

  // `sources`: where adapter discovery looks; tests may replace them.
  explicit CTalvikDlg(QWidget* parent = nullptr, DiscoverySources sources = SystemDiscoverySources());
  ~CTalvikDlg() override;

  // The OK action (Exit, File > Quit, Enter): save the settings, close the
  // capture, end the window.
  void accept() override;
  // Close box and Esc: the settings of this run are not saved, but an open
  // capture is still flushed and closed so no captured frame is lost.
  void reject() override;

  // Handlers.
  void OnStartStop();
  void OnBrowse();
  void OnCreateFilter();
  void OnAbout();
  void OnCheckForUpdates();
  void OnBannerClicked();
  void OnTimer(int id);
  // View > Devices and Findings: shows the window beside this one.
  void OnDevicesAndFindings();
  // File > Analyse Capture Files: picks files and fills the Devices window from them.
  void OnAnalyseCaptureFiles();
  // "Capture only these devices": the device filter of the next run.
  void CaptureOnlyDevices(const QString& device_list);

  // Moves output_path between the member and its box: false shows the member
  // in the box, true takes the box's text.
  void UpdateData(bool save_and_validate);

  // The core parts the window shows, and its controls, for tests.
  MonitoringRun& run() { return run_; }
  MessageList& messages() { return messages_; }
  AdapterList& adapters() { return adapters_; }
  BannerPicture* banner() const { return banner_; }
  MakerFeatures& maker_features() { return *maker_features_; }
  CWebServiceClient& web_client() { return web_client_; }
  QTreeWidget* adapter_list() const { return adapter_list_; }
  // The MS/TP baud rate beside the list, shown while a serial port is selected.
  QComboBox* baud_box() const { return baud_box_; }
  QLineEdit* output_path_box() const { return output_path_box_; }
  QPushButton* browse_button() const { return browse_button_; }
  QListWidget* message_list() const { return message_list_; }
  QPushButton* create_filter_button() const { return create_filter_button_; }
  QPushButton* start_stop_button() const { return start_stop_button_; }
  QPushButton* exit_button() const { return exit_button_; }
  QStatusBar* run_status() const { return run_status_; }
  QAction* quit_action() const { return quit_action_; }
  QAction* about_action() const { return about_action_; }
  QAction* check_updates_action() const { return check_updates_action_; }
  QAction* devices_action() const { return devices_action_; }
  QAction* analyse_files_action() const { return analyse_files_action_; }
  // The Devices and Findings window, made on first use.
  DevicesWindow* devices_window();
  // The analysis of the run in progress or the last one.
  const NetworkAnalysis& analysis() const { return analysis_; }
  const QTimer& drain_timer() const { return drain_timer_; }
  const QTimer& discovery_timer() const { return discovery_timer_; }
  const QTimer& banner_timer() const { return banner_timer_; }

 private:
  void BuildControls();
  void BuildMenu();
  void OnInitDialog();
  void RotateBanner();
  void OnAdapterListSelectionChanged();
  // The baud-rate choice shows for a serial port; the list makes room for it.
  void ShowBaudChoice();
  void OnBaudChosen(int index);
  void ScheduleMessageListRefresh();
  void RefreshMessageList();
  // Elapsed time, kept frames, output size and kernel drops of the run.
  void ShowRunStatus();
  // The live analysis into the Devices window, while it shows the run.
  void RefreshDevicesWindow();

  // MessageListObserver
  void OnMessageAdded(const std::string& line, bool oldest_removed) override;
  void OnMessagesCleared() override;
  // AdapterListObserver
  void OnAdaptersCleared() override;
  void OnAdapterAppended(const AdapterRow& row) override;
  void OnAdapterSelectionChanged(int row) override;
  // RunView
  void SetRunControlsEnabled(bool enabled) override;
  void SetStartStopCaption(const std::string& caption) override;
  void StartDrainTimer(int period_ms) override;
  void StopDrainTimer() override;

  CaptureSettings& settings_;
  DiscoverySources discovery_sources_;
  MessageList messages_;
  AdapterList adapters_;
  MonitoringRun run_;
  NetworkAnalysis analysis_;
  DevicesWindow* devices_window_ = nullptr;
  // The Devices window shows the live run, not capture files.
  bool devices_show_run_ = true;
  bool run_started_ = false;

  QMenuBar* menu_bar_ = nullptr;
  QAction* quit_action_ = nullptr;
  QAction* about_action_ = nullptr;
  QAction* check_updates_action_ = nullptr;
  QAction* devices_action_ = nullptr;
  QAction* analyse_files_action_ = nullptr;
  BannerPicture* banner_ = nullptr;
  QTreeWidget* adapter_list_ = nullptr;
  QLabel* baud_label_ = nullptr;
  QComboBox* baud_box_ = nullptr;
  QLineEdit* output_path_box_ = nullptr;
  QPushButton* browse_button_ = nullptr;
  QListWidget* message_list_ = nullptr;
  QPushButton* create_filter_button_ = nullptr;
  QPushButton* start_stop_button_ = nullptr;
  QPushButton* exit_button_ = nullptr;  // the OK command
  QStatusBar* run_status_ = nullptr;

  QTimer drain_timer_;
  QTimer discovery_timer_;
  QTimer banner_timer_;
  QElapsedTimer last_drain_;
  QElapsedTimer run_clock_;

  CWebServiceClient web_client_;
  std::unique_ptr<MakerFeatures> maker_features_;
  bool message_refresh_pending_ = false;
};

}  // namespace talvik
