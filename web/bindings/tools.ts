// Generated from the tool table (src/sidecar/brew_table.h) by
// src/webgen/tools_module.cpp. Do not edit: change the table and run
// `cmake --build build --target web-modules`; a test holds the two together.

/** Every tool the package manager looks after, in display order. */
export const MANAGED_TOOLS = ['ffmpeg', 'magick', 'pandoc', 'soffice', 'gs', 'qpdf', 'ebook-convert', 'tesseract'];
