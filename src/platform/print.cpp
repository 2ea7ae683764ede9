/*
 * Prints a PDF through GTK's print dialog. Poppler opens the file, and the document is passed as
 * user data to the draw-page and request-page-setup handlers, which render each page and set its
 * orientation.
 */
#include "platform/print.h"

#include <poppler.h>

#include "platform/glib_handle.h"
#include "framework/native.h"

namespace pw::platform {

namespace {

// Renders page n straight onto the print context's cairo surface; a page poppler cannot give is
// skipped.
void draw_page(GtkPrintOperation*, GtkPrintContext* context, gint n, gpointer data) {
  auto page = glib::adopt(poppler_document_get_page(static_cast<PopplerDocument*>(data), n));
  if (!page) return;
  poppler_page_render_for_printing(page.get(), gtk_print_context_get_cairo_context(context));
}

// Each page is printed the way it lies: landscape pages turn the sheet.
void request_page_setup(GtkPrintOperation*, GtkPrintContext*, gint n, GtkPageSetup* setup, gpointer data) {
  auto page = glib::adopt(poppler_document_get_page(static_cast<PopplerDocument*>(data), n));
  if (!page) return;
  double w = 0, h = 0;
  poppler_page_get_size(page.get(), &w, &h);
  // Wider than tall means landscape; a square page stays portrait.
  gtk_page_setup_set_orientation(setup, w > h ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
}

}  // namespace

Result<bool, std::string> print_pdf_with_dialog(const fw::Window* parent, const std::string& path) {
  // g_filename_to_uri accepts only absolute paths, so relative and empty paths are refused here
  // first.
  if (path.empty() || path[0] != '/') return fail(std::string("Could not read the print sheet."));
  glib::String uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return fail(std::string("Could not read the print sheet."));
  auto doc = glib::adopt(poppler_document_new_from_file(uri.get(), nullptr, nullptr));
  if (!doc) return fail(std::string("Could not read the print sheet."));
  // doc is declared before op and so is destroyed after it; the handlers never see a freed
  // document.
  auto op = glib::adopt(gtk_print_operation_new());
  if (!op) return fail(std::string("Could not prepare the print job."));
  gtk_print_operation_set_n_pages(op.get(), poppler_document_get_n_pages(doc.get()));
  // Points match poppler's page units, so pages render at their own size.
  gtk_print_operation_set_unit(op.get(), GTK_UNIT_POINTS);
  gtk_print_operation_set_show_progress(op.get(), TRUE);
  g_signal_connect(op.get(), "draw-page", G_CALLBACK(draw_page), doc.get());
  g_signal_connect(op.get(), "request-page-setup", G_CALLBACK(request_page_setup), doc.get());
  glib::ErrorSlot err;
  GtkPrintOperationResult res = gtk_print_operation_run(op.get(), GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG,
                                                        parent ? fw::NativeWindow::gtk(*parent) : nullptr, err.out());
  if (res == GTK_PRINT_OPERATION_RESULT_ERROR) return fail(std::string("Could not prepare the print job."));
  // APPLY means sent and IN_PROGRESS means still being sent; CANCEL gives false.
  return res == GTK_PRINT_OPERATION_RESULT_APPLY || res == GTK_PRINT_OPERATION_RESULT_IN_PROGRESS;
}

}  // namespace pw::platform
