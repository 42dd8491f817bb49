#pragma once

// How every benchmark states a figure: the measured value, its mark and PASS or MISS on one
// line, so that a run reads the same whichever program printed it.

#include <string>
#include <vector>

namespace vrk::bench {

// A ratio of two times measured in the same run; met when it is at most `limit`.
void ReportRatio(const std::string& name, double measured, double reference, double limit);
// A part of a whole, shown in per cent; met when part / whole is at most `limit`.
void ReportShare(const std::string& name, double part, double whole, double limit);
// A time in seconds; met when it is below `limitSeconds`.
void ReportTime(const std::string& name, double seconds, double limitSeconds);
// Bytes against a multiple of a size; met when bytes <= limit * size.
void ReportBytes(const std::string& name, double bytes, double size, double limit);

// A figure that explains another one and has no mark of its own.
void ReportNote(const std::string& name, const std::string& figure);
std::string RatioText(double measured, double reference);

// The number of figures that missed their marks so far; the programs exit with 1 when any did.
int MissCount();

double Median(std::vector<double> values);

} // namespace vrk::bench
