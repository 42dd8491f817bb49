/*
 * Turns measurements into printed lines and counts the missed marks. A figure with a mark is
 * judged, formatted and passed through one helper that raises the count on a miss; notes go
 * straight to the printer and leave it alone. The count is a plain global without a lock or a
 * reset, so it covers the whole run and expects reports from one thread at a time.
 */
#include "BenchReport.h"

#include <algorithm>
#include <cstdio>

namespace vrk::bench {
namespace {

int gMisses = 0;

void Print(const char* verdict, const std::string& name, const std::string& figure) {
    std::printf("%-4s  %-58s %s\n", verdict, name.c_str(), figure.c_str());
    std::fflush(stdout);
}

void Line(const std::string& name, bool met, const std::string& figure) {
    if (!met)
        ++gMisses;
    Print(met ? "PASS" : "MISS", name, figure);
}

// The format may use fewer than three values, as printf ignores the surplus, but each one it uses
// must be a double. Text beyond 255 characters is cut.
std::string Printf(const char* format, double a, double b, double c) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

} // namespace

std::string RatioText(double measured, double reference) {
    return Printf("%.3f x", reference > 0 ? measured / reference : 0, 0, 0) +
           Printf("   %.3f ms against %.3f ms", measured * 1e3, reference * 1e3, 0);
}

void ReportRatio(const std::string& name, double measured, double reference, double limit) {
    // The unrounded ratio is judged: 1.5004 against a limit of 1.5 prints as 1.500 x and misses. A
    // reference of 0, such as the median of no values, misses too.
    const double ratio = reference > 0 ? measured / reference : 0;
    Line(name, reference > 0 && ratio <= limit,
         Printf("%.3f x (mark <= %.2f x)", ratio, limit, 0) +
             Printf("   %.3f ms against %.3f ms", measured * 1e3, reference * 1e3, 0));
}

void ReportNote(const std::string& name, const std::string& figure) {
    Print("", name, figure);
}

void ReportShare(const std::string& name, double part, double whole, double limit) {
    // A whole of 0 shows as 100 % and misses whatever the limit.
    const double share = whole > 0 ? part / whole : 1;
    Line(name, whole > 0 && share <= limit,
         Printf("%.2f %% (mark <= %.0f %%)", share * 100, limit * 100, 0) +
             Printf("   %.3f ms of %.3f ms", part * 1e3, whole * 1e3, 0));
}

void ReportTime(const std::string& name, double seconds, double limitSeconds) {
    Line(name, seconds < limitSeconds,
         Printf("%.2f ms (mark < %.0f ms)", seconds * 1e3, limitSeconds * 1e3, 0));
}

void ReportBytes(const std::string& name, double bytes, double size, double limit) {
    const double mb = 1024.0 * 1024.0;
    Line(name, bytes <= limit * size,
         Printf("%.2f x (mark <= %.2f x)   %.1f MB", bytes / size, limit, bytes / mb) +
             Printf(" for a page of %.1f MB", size / mb, 0, 0));
}

int MissCount() {
    return gMisses;
}

// Sorts its own copy. An even count averages the middle two: 4, 1, 3, 2 gives 2.5.
double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

} // namespace vrk::bench
