#pragma once
// The watch's rows on standard output: text, CSV or a JSON line each.

#include "Setup.h"
#include "Sampler.h"

namespace Bridge {

class Printer {
public:
    enum Format { Text, Csv, Json };
    Printer(Setup &c, bool line, Format format) : m_c(c), m_line(line), m_format(format) {}
    // The CSV header: the time, the station on a line, the channels.
    void header();
    void row(const Row &row);

private:
    Setup &m_c;
    bool m_line;
    Format m_format;
};

} // namespace Bridge
