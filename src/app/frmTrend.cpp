#include "frmTrend.h"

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
#include <QSaveFile>
#include <QVBoxLayout>

namespace {

constexpr const char *kSection = "Live";

QString number(double v)
{
    return QString::number(v, 'f', 1);
}

} // namespace

frmTrend::frmTrend(cPortOwner &owner, cLiveRead::Host &host, QWidget *parent)
    : QWidget(parent, Qt::Window), m_live(owner, host)
{
    m_chart = new TrendChart(m_series, this);
    m_intervalLabel = new QLabel(this);
    m_interval = new QDoubleSpinBox(this);
    m_interval->setRange(cLiveRead::kMinIntervalMs / 1000.0, cLiveRead::kMaxIntervalMs / 1000.0);
    m_interval->setSingleStep(0.5);
    m_interval->setDecimals(1);
    m_interval->setSuffix(QStringLiteral(" s"));
    m_windowLabel = new QLabel(this);
    m_window = new QComboBox(this);
    for (int i = 0; i < int(TrendChart::kWindowChoices.size()); ++i)
        m_window->addItem(QString(), TrendChart::kWindowChoices[i]);
    m_pause = new QPushButton(this);
    m_pause->setCheckable(true);
    m_clear = new QPushButton(this);
    m_saveCsv = new QPushButton(this);
    m_saveImage = new QPushButton(this);
    m_state = new QLabel(this);
    m_hover = new QLabel(this);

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
    auto *figures = new QHBoxLayout;
    for (QLabel *&label : m_channel) {
        label = new QLabel(this);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        figures->addWidget(label, 1);
    }
    auto *status = new QHBoxLayout;
    status->addWidget(m_state, 1);
    status->addWidget(m_hover);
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
    const int windowIndex = m_window->findData(
        SettingsStore::GetSetting(kSection, QStringLiteral("Window"), QString::number(m_chart->window())).toInt());
    m_window->setCurrentIndex(windowIndex >= 0 ? windowIndex : m_window->findData(m_chart->window()));
    m_chart->setWindow(m_window->currentData().toInt());

    connect(m_interval, &QDoubleSpinBox::valueChanged, this, [this](double s) {
        m_live.setIntervalMs(qRound(s * 1000));
        SettingsStore::SaveSetting(kSection, QStringLiteral("Interval"), QString::number(s));
    });
    connect(m_window, &QComboBox::currentIndexChanged, this, [this] {
        m_chart->setWindow(m_window->currentData().toInt());
        SettingsStore::SaveSetting(kSection, QStringLiteral("Window"), m_window->currentData().toString());
        Refresh();
    });
    connect(m_pause, &QPushButton::toggled, this, [this](bool on) {
        m_chart->setPaused(on);
        Refresh();
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        m_chart->clear();
        Refresh();
    });
    connect(m_saveCsv, &QPushButton::clicked, this, &frmTrend::SaveCsvAs);
    connect(m_saveImage, &QPushButton::clicked, this, &frmTrend::SaveImageAs);
    connect(m_chart, &TrendChart::hovered, m_hover, &QLabel::setText);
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
    m_windowLabel->setText(tr("时间窗口"));
    for (int i = 0; i < m_window->count(); ++i) {
        const int seconds = m_window->itemData(i).toInt();
        m_window->setItemText(i, seconds == 0 ? tr("全部") : tr("%1 分钟").arg(seconds / 60));
    }
    m_pause->setText(tr("暂停"));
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

void frmTrend::Refresh()
{
    const auto span = m_chart->visibleSpan();
    const auto stats = m_series.stats(span.first, span.second);
    // A copy: the series hands out samples by value.
    const std::optional<TrendSample> newest =
        m_series.isEmpty() ? std::nullopt : std::optional<TrendSample>(m_series.at(m_series.size() - 1));
    for (int k = 0; k < kTrendChannels; ++k) {
        const QString name = QStringLiteral("CH%1").arg(k + 1);
        // The newest reading: its value, or why there is none where the value would be.
        QString now = QStringLiteral("-");
        if (newest) {
            const TrendReading &last = newest->ch[k];
            now = last.has ? number(last.value) + QStringLiteral(" °C") : last.why;
        }
        const TrendStats &st = stats[k];
        const QString figures = st.count == 0 ? QString()
                                              : tr("最小 %1  最大 %2  平均 %3")
                                                    .arg(number(st.min), number(st.max), number(st.mean));
        m_channel[k]->setText(QStringLiteral("%1: %2   %3").arg(name, now, figures).trimmed());
    }
    QString state = m_live.stateText();
    if (const auto first = m_series.firstTime())
        state += QStringLiteral("   ") +
                 tr("数据自 %1").arg(QDateTime::fromMSecsSinceEpoch(*first).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    m_state->setText(state);
}

QString frmTrend::Choose(const QString &suggested, const QString &filter)
{
    if (m_chooser)
        return m_chooser(suggested, filter);
    return QFileDialog::getSaveFileName(this, tr("保存"), QDir(UiHelpers::saveFolder()).filePath(suggested), filter);
}

void frmTrend::Tell(const QString &text)
{
    QMessageBox box(QMessageBox::Information, windowTitle(), text, QMessageBox::Ok, this);
    box.exec();
}

void frmTrend::SaveCsvAs()
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString path = Choose(QStringLiteral("vk83-live-%1.csv").arg(stamp), tr("CSV 文件 (*.csv);;所有文件 (*)"));
    if (!path.isEmpty() && !SaveCsv(path))
        Tell(tr("保存失败: %1").arg(path));
}

void frmTrend::SaveImageAs()
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString path = Choose(QStringLiteral("vk83-live-%1.png").arg(stamp), tr("PNG 图片 (*.png);;所有文件 (*)"));
    if (!path.isEmpty() && !SaveImage(path))
        Tell(tr("保存失败: %1").arg(path));
}

bool frmTrend::SaveCsv(const QString &path)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && m_series.writeCsv(file) && file.commit();
}

bool frmTrend::SaveImage(const QString &path)
{
    return m_chart->saveImage(path);
}
