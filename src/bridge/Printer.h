#pragma once
// The watch's rows on standard output: text, CSV or a JSON line each.

#include "Context.h"
#include "Sampler.h"

namespace Bridge {

class Printer {
public:
    explicit Printer(Cli::Context &c, bool line) : m_c(c), m_line(line) {}
    // The CSV header: the time, the station on a line, the channels.
    void header();
    void row(const Row &row);

private:
    Cli::Context &m_c;
    bool m_line;
};

} // namespace Bridge
