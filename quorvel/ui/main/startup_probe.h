#pragma once
// Start-up measurement for the start-up benchmark: with QUORVEL_STARTUP_PROBE set, the program prints how long after
// its process started the first frame and the sign-in screen appeared, and its resident memory, then quits.

#include <QString>

namespace quorvel::startup {

/// Whether QUORVEL_STARTUP_PROBE is set.
bool probing();
/// Milliseconds since this process started (10 ms resolution).
double msSinceProcessStart();
/// Resident memory of this process in kB.
long residentKb();
/// Prints "{event} {ms} ms, {rss} kB resident" on standard output.
void report(const QString &event);

} // namespace quorvel::startup
