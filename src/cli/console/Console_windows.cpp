#include "Console.h"

#include <QFile>
#include <QStringDecoder>

#include <csignal>
#include <io.h>

#include <windows.h>
#include <shellapi.h>

namespace {

// Text for a console window goes to it as UTF-16, whatever code page the
// console has; bytes would be read in that code page ("Â°C").
class ConsoleWriter : public QIODevice {
public:
    explicit ConsoleWriter(HANDLE console) : m_console(console) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        // The decoder keeps a character split between two writes.
        const QString text = m_decoder.decode(QByteArrayView(data, len));
        const wchar_t *at = reinterpret_cast<const wchar_t *>(text.utf16());
        DWORD left = DWORD(text.size());
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(m_console, at, left, &written, nullptr) || written == 0)
                return -1;
            at += written;
            left -= written;
        }
        return len;
    }

private:
    HANDLE m_console;
    QStringDecoder m_decoder{QStringDecoder::Utf8};
};

} // namespace

namespace Console {

// From the wide command line: argv holds the ANSI code page's reading of it,
// which loses what that page cannot spell.
QStringList arguments(int, char **)
{
    QStringList args;
    int count = 0;
    wchar_t **words = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; words && i < count; ++i)
        args << QString::fromWCharArray(words[i]);
    LocalFree(words);
    return args;
}

std::unique_ptr<QIODevice> openStandard(FILE *stream)
{
    const HANDLE h = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode))
        return std::make_unique<ConsoleWriter>(h);
    // A pipe or a file: the C runtime's text mode ends lines with CR LF.
    auto f = std::make_unique<QFile>();
    f->open(stream, stream == stderr ? QIODevice::WriteOnly | QIODevice::Unbuffered : QIODevice::WriteOnly);
    return f;
}

void catchInterrupt(void (*handler)(int))
{
    // Ctrl-C and Ctrl-Break in the console reach the C runtime as SIGINT.
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
    std::signal(SIGBREAK, handler);
}

int fileMode(const QString &)
{
    // Who may read a file is in its access list, which has no such bits.
    return -1;
}

bool stderrIsTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

bool asksForHelp(const QString &arg)
{
    return arg == QLatin1String("/?") || arg == QLatin1String("-?");
}

} // namespace Console
