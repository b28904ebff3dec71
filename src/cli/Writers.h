// The headless tool's names for the result writers, which live in views/Export.h so that the
// window writes the same forms.
#pragma once

#include "views/Export.h"
#include "views/TagImports.h"

namespace varnex::cli {

using views::CsvDataType;
using views::CsvField;
using views::DimensionsText;
using views::JsonString;
using views::Result;
using views::StatusLine;
using views::WriteCsv;
using views::WriteJson;
using views::WritePaths;
using views::WriteText;

}  // namespace varnex::cli
