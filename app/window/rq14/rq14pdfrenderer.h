#ifndef LUMETRA_RQ14_RQ14PDFRENDERER_H
#define LUMETRA_RQ14_RQ14PDFRENDERER_H

// Gives the inspection's report writer its PDF printing: a rich-text document printed to a
// high-resolution PDF writer. Safe to call more than once.
void installRq14PdfRenderer();

#endif
