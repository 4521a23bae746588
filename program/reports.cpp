/*
 * Builds each record as one string and hands it to write_record. OPENREP must come first: WRHEAD,
 * WRKABS and WRSUMM write through the pointers it sets, while WRCONS needs only the console.
 */
#include "reports.h"

#include <string>

#include "connections.h"
#include "fields.h"
#include "runstop.h"

namespace program {

namespace {

Connection* listing;  // "tolva.d", unit 7
Connection* summary;  // "tolva.dd", unit 8

// IBAND and the five figures, each under its column of the header.
std::string figures_text(int IBAND, const int (&IRMS)[6]) {
  std::string rec = int_field(IBAND, 3);
  for (int m = 1; m <= 5; ++m) rec += int_field(IRMS[m], 5);
  // Five characters, as wide as "  RMS" in the header, so that the fields after it stay in their
  // columns.
  rec += "  E-4";
  return rec;
}

}  // namespace

void OPENREP() {
  Routine frame("OPENREP");
  listing = &connect(listing_unit, "tolva.d", Role::report);
  summary = &connect(summary_unit, "tolva.dd", Role::report);
}

void WRHEAD() {
  Routine frame("WRHEAD");
  write_record(*summary, "###    1    2    4    8   16  RMS  Lambda FWHM");
  write_record(*summary, "");
}

void WRKABS(double X) {
  Routine frame("WRKABS");
  const std::string field = sci_field(X);
  std::string rec = " kabs= ";
  // The last value gets its comma and blank too.
  for (int k = 0; k < 5; ++k) rec += field + ", ";
  write_record(*listing, rec);
}

void WRSUMM(int IBAND, const int (&IRMS)[6], double WLAM, double FWHM) {
  Routine frame("WRSUMM");
  // Widths 8 and 5 match "  Lambda" and " FWHM" of the header.
  write_record(*summary, figures_text(IBAND, IRMS) + fix_field(WLAM, 8, 2) + fix_field(FWHM, 5, 1));
}

void WRCONS(int IBAND, const int (&IRMS)[6]) {
  Routine frame("WRCONS");
  write_record(console(), figures_text(IBAND, IRMS));
}

}  // namespace program
