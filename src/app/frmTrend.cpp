#include "frmTrend.h"

#include "FitLabel.h"
#include "UiHelpers.h"

#include "SettingsStore.h"
#include "cComm.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QFileInfo>
#include <QSaveFile>
#include <QVBoxLayout>

namespace {

constexpr const char *kSection = "Live";

QString number(double v)
{
    return QString::number(v, 'f', 1);
}

} // namespace

frmTrend::frmTrend(cPortOwner &owner, cLiveRead::Host &host, MessageRoutine message, QWidget *parent)
    : QWidget(parent, Qt::Window), m_live(owner, host), m_message(std::move(message))
{
    m_chart = new TrendChart(m_series, this);
    m_intervalLabel = new QLabel(this);
    m_interval = new QDoubleSpinBox(this);
    m_interval->setRange(cLiveRead::kMinIntervalMs / 1000.0, cLiveRead::kMaxIntervalMs / 1000.0);
    m_interval->setSingleStep(0.5);
    m_interval->setDecimals(1);
    m_windowLabel = new QLabel(this);
    m_window = new QComboBox(this);
    for (int i = 0; i < int(TrendChart::kWindowChoices.size()); ++i)
        m_window->addItem(QString(), TrendChart::kWindowChoices[i]);
    m_pause = new QPushButton(this);
    m_pause->setCheckable(true);
    m_clear = new QPushButton(this);
    m_saveCsv = new QPushButton(this);
    m_saveImage = new QPushButton(this);
    m_state = new FitLabel(this);
    // A long path must not widen the window: it is cut, and whole in the tooltip.
    m_saved = new FitLabel(this);

    auto *controls = new QHBoxLayout;
    controls->addWidget(m_intervalLabel);
    controls->addWidget(m_interval);
    controls->addSpacing(12);
    controls->addWidget(m_windowLabel);
    controls->addWidget(m_window);
    controls->addStretch(1);
    controls->addWidget(m_pause);
    controls->addWidget(m_clear);
    controls->addWidget(m_saveCsv);
    controls->addWidget(m_saveImage);
    // A row per channel, each the window's whole width: the figures change
    // with every reading and never make the window wider.
    auto *figures = new QVBoxLayout;
    figures->setSpacing(2);
    for (FitLabel *&label : m_channel) {
        label = new FitLabel(this);
        figures->addWidget(label);
    }
    // The state and the last save each on a row of their own: sharing one,
    // the state's text with the time its data begins no longer fit its part.
    auto *status = new QVBoxLayout;
    status->setSpacing(2);
    status->addWidget(m_state);
    status->addWidget(m_saved);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(m_chart, 1);
    layout->addLayout(figures);
    layout->addLayout(status);

    // The last choices, as the user left them.
    const double seconds = SettingsStore::GetSetting(kSection, QStringLiteral("Interval"),
                                                     QString::number(cLiveRead::kDefaultIntervalMs / 1000.0))
                               .toDouble();
    m_interval->setValue(seconds);
    m_live.setIntervalMs(qRound(m_interval->value() * 1000));
    m_series.setJoinLimitMs(m_live.longestStepMs());
    const int windowIndex = m_window->findData(
        SettingsStore::GetSetting(kSection, QStringLiteral("Window"), QString::number(m_chart->window())).toInt());
    m_window->setCurrentIndex(windowIndex >= 0 ? windowIndex : m_window->findData(m_chart->window()));
    m_chart->setWindow(m_window->currentData().toInt());

    connect(m_interval, &QDoubleSpinBox::valueChanged, this, [this](double s) {
        m_live.setIntervalMs(qRound(s * 1000));
        m_series.setJoinLimitMs(m_live.longestStepMs());
        SettingsStore::SaveSetting(kSection, QStringLiteral("Interval"), QString::number(s));
    });
    connect(m_window, &QComboBox::currentIndexChanged, this, [this] {
        m_chart->setWindow(m_window->currentData().toInt());
        SettingsStore::SaveSetting(kSection, QStringLiteral("Window"), m_window->currentData().toString());
        Refresh();
    });
    connect(m_pause, &QPushButton::toggled, this, [this](bool on) {
        m_chart->setPaused(on);
        Retranslate();
    });
    connect(m_clear, &QPushButton::clicked, this, &frmTrend::Clear);
    connect(m_saveCsv, &QPushButton::clicked, this, &frmTrend::SaveCsvAs);
    connect(m_saveImage, &QPushButton::clicked, this, &frmTrend::SaveImageAs);
    connect(&m_live, &cLiveRead::reading, this, &frmTrend::Take);
    connect(&m_live, &cLiveRead::stateChanged, this, &frmTrend::Refresh);

    Retranslate();
    Refresh();
}

frmTrend::~frmTrend()
{
    m_live.stop();
}

void frmTrend::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    m_live.start();
}

// Closed, the window stops reading; its samples stay for the next showing.
void frmTrend::closeEvent(QCloseEvent *e)
{
    m_live.stop();
    QWidget::closeEvent(e);
}

void frmTrend::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange)
        Retranslate();
    QWidget::changeEvent(e);
}

void frmTrend::Retranslate()
{
    setWindowTitle(tr("实时曲线"));
    m_intervalLabel->setText(tr("间隔"));
    m_interval->setSuffix(tr(" 秒"));
    m_windowLabel->setText(tr("时间窗口"));
    for (int i = 0; i < m_window->count(); ++i) {
        const int seconds = m_window->itemData(i).toInt();
        m_window->setItemText(i, seconds == 0 ? tr("全部") : tr("%1 分钟").arg(seconds / 60));
    }
    // What a press does.
    m_pause->setText(m_pause->isChecked() ? tr("继续") : tr("暂停"));
    m_clear->setText(tr("清除"));
    m_saveCsv->setText(tr("保存数据..."));
    m_saveImage->setText(tr("保存图片..."));
    Refresh();
}

void frmTrend::Take(const cLiveRead::Reading &r)
{
    m_chart->append(r);
    Refresh();
}

QString frmTrend::ChannelText(int channel) const
{
    return m_channel[channel]->text();
}

QString frmTrend::StateText() const
{
    return m_state->text();
}

QString frmTrend::PauseText() const
{
    return m_pause->text();
}

void frmTrend::Refresh()
{
    const auto span = m_chart->visibleSpan();
    const auto stats = m_series.stats(span.first, span.second);
    // A copy: the series hands out samples by value.
    const std::optional<TrendSample> newest =
        m_series.isEmpty() ? std::nullopt : std::optional<TrendSample>(m_series.at(m_series.size() - 1));
    for (int k = 0; k < kTrendChannels; ++k) {
        const QString name = QStringLiteral("CH%1").arg(k + 1);
        // The newest reading, named as such: its value, or why there is none.
        QString now = QStringLiteral("-");
        if (newest) {
            const TrendReading &last = newest->ch[k];
            now = (last.has ? number(last.value) + QStringLiteral(" °C") : cLiveRead::reasonText(last.why)) +
                  QLatin1Char(' ') + tr("(最新)");
        }
        // The figures are of what the chart shows; paused, that stands still.
        const TrendStats &st = stats[k];
        QString figures;
        if (st.count > 0)
            figures = (m_chart->isPaused() ? tr("图中 (已冻结): 最小 %1  最大 %2  平均 %3")
                                           : tr("图中: 最小 %1  最大 %2  平均 %3"))
                          .arg(number(st.min), number(st.max), number(st.mean));
        m_channel[k]->setText(QStringLiteral("%1: %2   %3").arg(name, now, figures).trimmed());
    }
    QString state = m_live.stateText();
    if (const auto first = m_series.firstTime())
        state +=
            QStringLiteral("   ") +
            tr("数据自 %1").arg(QDateTime::fromMSecsSinceEpoch(*first).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    m_state->setText(state);
}

QStringList frmTrend::ImageCaption() const
{
    const auto [t0, t1] = m_chart->visibleSpan();
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(t0), to = QDateTime::fromMSecsSinceEpoch(t1);
    const QString end = to.date() == from.date() ? to.toString(QStringLiteral("HH:mm:ss"))
                                                 : to.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QStringList lines{
        QStringLiteral("%1 %2 – %3").arg(windowTitle(), from.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), end)};
    for (int k = 0; k < kTrendChannels; ++k)
        lines << ChannelText(k);
    const QVector<TrendGap> gaps = m_chart->gaps();
    const auto clock = [](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss"));
    };
    for (int i = 0; i < gaps.size() && i < kCaptionGaps; ++i)
        lines << tr("间断 %1 – %2: %3").arg(clock(gaps[i].start), clock(gaps[i].end), TrendChart::gapText(gaps[i]));
    if (gaps.size() > kCaptionGaps)
        lines << tr("另有 %1 处间断").arg(gaps.size() - kCaptionGaps);
    return lines;
}

QString frmTrend::Choose(const QString &suggested, const QString &filter)
{
    if (m_chooser)
        return m_chooser(suggested, filter);
    return QFileDialog::getSaveFileName(this, tr("保存"), QDir(UiHelpers::saveFolder()).filePath(suggested), filter);
}

void frmTrend::Tell(const QString &text)
{
    m_message(text, windowTitle(), QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok);
}

qint64 frmTrend::UnsavedCount() const
{
    return std::min<qint64>(m_series.size(), m_series.appended() - m_savedThrough);
}

void frmTrend::Clear()
{
    const qint64 unsaved = UnsavedCount();
    if (unsaved > 0 &&
        m_message(tr("有 %1 个读数尚未保存，清除后无法找回。仍要清除吗?").arg(unsaved), windowTitle(),
                  QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    m_chart->clear();
    m_savedThrough = 0;
    Refresh();
}

void frmTrend::SaveCsvAs()
{
    SaveAs(QStringLiteral("csv"), tr("CSV 文件 (*.csv);;所有文件 (*)"), &frmTrend::SaveCsv);
}

void frmTrend::SaveImageAs()
{
    SaveAs(QStringLiteral("png"), tr("PNG 图片 (*.png);;所有文件 (*)"), &frmTrend::SaveImage);
}

void frmTrend::SaveAs(const QString &extension, const QString &filter, bool (frmTrend::*save)(const QString &))
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString path = Choose(QStringLiteral("vk83-live-%1.%2").arg(stamp, extension), filter);
    if (path.isEmpty())
        return;
    if ((this->*save)(path))
        Saved(path);
    else
        Tell(tr("保存失败: %1").arg(path));
}

void frmTrend::Saved(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    m_saved->setText(tr("已保存: %1").arg(shown));
}

QString frmTrend::SavedText() const
{
    return m_saved->text();
}

bool frmTrend::SaveCsv(const QString &path)
{
    QSaveFile file(path);
    const qint64 through = m_series.appended();
    if (!(file.open(QIODevice::WriteOnly) && m_series.writeCsv(file, &cLiveRead::reasonText) && file.commit()))
        return false;
    m_savedThrough = through;
    return true;
}

bool frmTrend::SaveImage(const QString &path)
{
    return m_chart->saveImage(path, ImageCaption());
}
