#pragma once
// The live readings' window: CH1 and CH2 read every interval through the main
// window's open port (cLiveRead), drawn against local time (TrendChart), with
// each channel's last value, minimum, maximum and mean of what is visible,
// and the record saved as CSV or the chart as PNG.

#include "TrendChart.h"
#include "cLiveRead.h"

#include <QMessageBox>
#include <QWidget>
#include <functional>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class FitLabel;
class cPortOwner;

class frmTrend : public QWidget {
    Q_OBJECT
public:
    // The main window's one routine for message boxes (tests answer it).
    using MessageRoutine =
        std::function<QMessageBox::StandardButton(const QString &text, const QString &caption, QMessageBox::Icon icon,
                                                  QMessageBox::StandardButtons buttons,
                                                  QMessageBox::StandardButton defaultButton)>;
    frmTrend(cPortOwner &owner, cLiveRead::Host &host, MessageRoutine message, QWidget *parent = nullptr);
    ~frmTrend() override;

    cLiveRead &live() { return m_live; }
    TrendSeries &series() { return m_series; }
    TrendChart *chart() const { return m_chart; }

    // Where the save buttons write; tests answer instead of the file dialog.
    using FileChooser = std::function<QString(const QString &suggested, const QString &filter)>;
    void setFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }
    bool SaveCsv(const QString &path);
    // "清除": asks first when samples have not been saved as CSV.
    void Clear();
    // Samples held that no CSV saved since they came.
    qint64 UnsavedCount() const;
    bool SaveImage(const QString &path);

    // What the window shows of a channel (0, 1) and of the cycle, for tests
    // and for people.
    QString ChannelText(int channel) const;
    QString StateText() const;
    QString PauseText() const;
    // Where the last save went ("已保存: C:\...\vk83-live-….csv"), empty before one.
    QString SavedText() const;
    // The lines a saved picture carries under the chart: the span's date
    // and times, each channel's figures, then each gap of the span with its
    // times and reason, as its band says it (the first kCaptionGaps).
    QStringList ImageCaption() const;
    static constexpr int kCaptionGaps = 6;

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    void Take(const cLiveRead::Reading &r);
    void Refresh();
    void Retranslate();
    void SaveCsvAs();
    void SaveImageAs();
    // Asks where (a name of the time now with this extension), saves with save
    // and says where it went or that it failed.
    void SaveAs(const QString &extension, const QString &filter, bool (frmTrend::*save)(const QString &));
    QString Choose(const QString &suggested, const QString &filter);
    void Tell(const QString &text);
    void Saved(const QString &path);

    TrendSeries m_series;
    cLiveRead m_live;
    TrendChart *m_chart = nullptr;
    QLabel *m_intervalLabel = nullptr;
    QDoubleSpinBox *m_interval = nullptr;
    QLabel *m_windowLabel = nullptr;
    QComboBox *m_window = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_saveCsv = nullptr;
    QPushButton *m_saveImage = nullptr;
    FitLabel *m_channel[kTrendChannels] = {};
    FitLabel *m_state = nullptr;
    FitLabel *m_saved = nullptr;
    FileChooser m_chooser;
    MessageRoutine m_message;
    // series().appended() when a CSV was last saved.
    qint64 m_savedThrough = 0;
};
