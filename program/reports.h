#pragma once

namespace program {

// The report steps: the exponent listing "tolva.d", the error summary
// "tolva.dd" and the console line.

// Connects "tolva.d" as unit 7, then "tolva.dd" as unit 8.
void OPENREP();
// Header record and empty record of "tolva.dd".
void WRHEAD();
// One listing record of the exponent X in "tolva.d".
void WRKABS(double X);
// The summary line of "tolva.dd".
void WRSUMM(int IBAND, const int (&IRMS)[6], double WLAM, double FWHM);
// The console line on standard output.
void WRCONS(int IBAND, const int (&IRMS)[6]);

}  // namespace program
