// Printing a PDF with the desktop's print dialog (GtkPrintOperation over
// poppler). Main thread only.
#pragma once

#include <string>

#include "core/result.h"
#include "framework/app.h"

namespace pw::platform {

// Shows the dialog over `parent` (or none) and prints every page the way it
// lies. True when the job was sent, false when the user cancelled; the
// failures are the texts the page shows.
Result<bool, std::string> print_pdf_with_dialog(const fw::Window* parent, const std::string& path);

}  // namespace pw::platform
