// View > Devices and Findings: the network health analysis of the run in
// progress (or the last one, or of capture files) at a glance. Findings on
// top, worst first; the device table below. A thin view over the analysis
// snapshot (analysis/analysis_snapshot.h): it computes nothing of its own.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "analysis/analysis_snapshot.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class QTreeView;

class QHBoxLayout;

namespace talvik {

// The device table: one row per station of the report's device table,
// kept by station address, so that an update changes figures in place and
// adds new rows at the end; a view sorted through a proxy keeps its order,
// selection and scroll position.
class DeviceTableModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column {
    kInstance,
    kAddress,
    kVendor,
    kRequests,
    kAnswered,
    kUnanswered,
    kRetries,
    kErrors,
    kRejects,
    kAborts,
    kMedian,
    kP95,
    kLastSeen,
    kColumnCount,
  };
  // Numbers to sort by (absent figures sort first).
  static constexpr int kSortRole = Qt::UserRole;

  using QAbstractTableModel::QAbstractTableModel;

  // Takes the stations of the device table from the snapshot.
  void Update(const AnalysisReport& report);
  void Clear();
  const StationReport& station(int row) const { return rows_[static_cast<std::size_t>(row)]; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<StationReport> rows_;
  std::map<StationAddress, int> row_of_;
};

// The findings, worst first, as the analysis orders them.
class FindingsModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kFinding, kDevices, kCount, kDetails, kColumnCount };

  using QAbstractTableModel::QAbstractTableModel;

  void Update(const AnalysisReport& report);
  const Finding& finding(int row) const { return findings_[static_cast<std::size_t>(row)]; }
  // The row of a finding of this check and these stations, or -1.
  int RowOf(Check check, const std::vector<StationAddress>& stations) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<Finding> findings_;
  std::vector<QString> devices_;  // the Devices cell of each finding
};

// The finding's check in words ("Unanswered requests").
QString FindingTitle(Check check);

class DevicesWindow final : public QWidget {
  Q_OBJECT

 public:
  explicit DevicesWindow(QWidget* parent = nullptr);
  ~DevicesWindow() override;

  // Shows a snapshot; `source` says where it comes from ("Live capture on
  // eth0, running").
  void ShowReport(const AnalysisReport& report, const QString& source);
  // Empties the window for a new source.
  void Clear(const QString& source);
  // Puts the window beside `anchor` (the main window), wholly on the screen
  // the anchor is on, smaller if the screen is.
  void PlaceBeside(const QWidget& anchor);
  const AnalysisReport& report() const { return report_; }

  // Reads the files in a worker thread into one analysis, then shows it;
  // false when an analysis of files is already running.
  bool AnalyseFiles(const QStringList& paths);
  bool analysing() const { return worker_.joinable(); }
  void CancelAnalysis();

  // Writes the device table (a ".csv" name) or the whole report as JSON
  // (a ".json" name); false, with the system's words in `error`, on failure.
  bool ExportTo(const QString& path, QString& error) const;

  // The instances of the selected devices, as a device list ("1001,1003");
  // empty when no selected row is a device.
  QString SelectedDeviceList() const;

  QTreeView* findings_view() const { return findings_view_; }
  QTableView* device_view() const { return device_view_; }
  QSortFilterProxyModel* device_proxy() const { return device_proxy_; }
  DeviceTableModel* device_model() const { return device_model_; }
  FindingsModel* findings_model() const { return findings_model_; }
  QLabel* summary_label() const { return summary_; }
  QLabel* details_label() const { return details_; }
  QProgressBar* progress_bar() const { return progress_; }
  QPushButton* cancel_button() const { return cancel_; }
  QPushButton* export_button() const { return export_; }
  QPushButton* capture_only_button() const { return capture_only_; }

 signals:
  // "Capture only these devices": the device list for the next run.
  void captureOnlyDevices(const QString& device_list);
  // An analysis of files ended (shown, cancelled or failed).
  void analysisFinished();

 private:
  void OnExport();
  void OnCaptureOnly();
  void OnFindingSelected();
  void UpdateButtons();
  void ShowFindingDetails();
  void FinishAnalysis(std::shared_ptr<AnalysisReport> report, const QString& failures, bool cancelled);
  // The constructor's parts: the findings list with the details below it,
  // the device table, and the row of progress and buttons.
  QWidget* MakeFindingsPanel();
  QWidget* MakeDevicesPanel();
  QHBoxLayout* MakeButtonRow();
  void JoinWorker();
  void WidenForColumns();

  AnalysisReport report_;
  QString source_;
  QLabel* summary_ = nullptr;
  QTreeView* findings_view_ = nullptr;
  FindingsModel* findings_model_ = nullptr;
  QLabel* details_ = nullptr;
  QTableView* device_view_ = nullptr;
  DeviceTableModel* device_model_ = nullptr;
  QSortFilterProxyModel* device_proxy_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* export_ = nullptr;
  QPushButton* capture_only_ = nullptr;
  bool columns_fitted_ = false;

  std::thread worker_;
  std::atomic<bool> cancel_requested_{false};
};

}  // namespace talvik
