#include "CsvFile.h"

const Module::CsvConvention Module::kSystemCsv = {"\r\n", true};
