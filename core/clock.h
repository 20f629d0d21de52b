#pragma once
// The process clock: every elapsed time is measured from one steady-clock instant
// taken before main() runs and never reset.

namespace qh {

double elapsed_seconds();
double elapsed_ms();

}  // namespace qh
