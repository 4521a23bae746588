#include "reports.h"

#include <string>

#include "connections.h"
#include "fields.h"
#include "runstop.h"

namespace {

UNIT* LISTING;  // "tolva.d", unit 7
UNIT* SUMMARY;  // "tolva.dd", unit 8

// IBAND and the five figures, each under its column of the header.
std::string FIGURES(int IBAND, const int (&IRMS)[6]) {
  std::string rec = INTFIELD(IBAND, 3);
  for (int m = 1; m <= 5; ++m) rec += INTFIELD(IRMS[m], 5);
  rec += "  E-4";
  return rec;
}

}  // namespace

void OPENREP() {
  ROUTINE frame("OPENREP");
  LISTING = &CONNECT(UNITKABS, "tolva.d", ROLE::REPORT);
  SUMMARY = &CONNECT(UNITSUMM, "tolva.dd", ROLE::REPORT);
}

void WRHEAD() {
  ROUTINE frame("WRHEAD");
  WRREC(*SUMMARY, "###    1    2    4    8   16  RMS  Lambda FWHM");
  WRREC(*SUMMARY, "");
}

void WRKABS(double X) {
  ROUTINE frame("WRKABS");
  const std::string field = SCIFIELD(X);
  std::string rec = " kabs= ";
  for (int k = 0; k < 5; ++k) rec += field + ", ";
  WRREC(*LISTING, rec);
}

void WRSUMM(int IBAND, const int (&IRMS)[6], double WLAM, double FWHM) {
  ROUTINE frame("WRSUMM");
  WRREC(*SUMMARY, FIGURES(IBAND, IRMS) + FIXFIELD(WLAM, 8, 2) + FIXFIELD(FWHM, 5, 1));
}

void WRCONS(int IBAND, const int (&IRMS)[6]) {
  ROUTINE frame("WRCONS");
  WRREC(CONSOLE(), FIGURES(IBAND, IRMS));
}
