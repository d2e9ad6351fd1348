#include "CsvFile.h"

const Module::CsvConvention Module::kSystemCsv = {"\n", false};
