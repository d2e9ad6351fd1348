#include "Console.h"

#include <QFile>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace Console {

QStringList arguments(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

std::unique_ptr<QIODevice> openStandard(FILE *stream)
{
    auto f = std::make_unique<QFile>();
    f->open(stream, stream == stderr ? QIODevice::WriteOnly | QIODevice::Unbuffered : QIODevice::WriteOnly);
    return f;
}

void catchInterrupt(void (*handler)(int))
{
    // watch's waits are short slices that look at the flag the handler sets.
    struct sigaction sa{};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

int fileMode(const QString &path)
{
    struct stat st{};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

bool stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

bool asksForHelp(const QString &)
{
    return false;
}

} // namespace Console
