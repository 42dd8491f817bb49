// Ways to make a group of history pairs (.mail and .dat) last, timed on the file systems the
// program folders live on: each folder given on the command line, or the working folder, the
// temporary folder and /dev/shm. A group is 1, 4 or 8 mails; each pattern writes every file
// beside its name and renames it over the name, as the history does, and differs in how and
// when the data and the names are flushed. "placed" is the time until every pair of the
// group has its name (what a post that follows must wait for), "group" the time until the
// whole group is on the disk.

#include "BenchReport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/statfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vrk::bench;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kGroupsPerRound = 24;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void Check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

struct TFile {
    std::string Target;
    std::string Temp;
    std::string Data;
    int Fd = -1;
};

// Writes the file beside its name; the descriptor stays open for a later flush.
void Stage(TFile& f) {
    f.Temp = f.Target + ".tmp-XXXXXX";
    f.Fd = ::open(f.Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    Check(f.Fd >= 0, "open");
    Check(::write(f.Fd, f.Data.data(), f.Data.size()) == static_cast<ssize_t>(f.Data.size()),
          "write");
}

void Place(TFile& f) {
    Check(::rename(f.Temp.c_str(), f.Target.c_str()) == 0, "rename");
}

void Close(TFile& f) {
    ::close(f.Fd);
    f.Fd = -1;
}

void SyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(fd >= 0 && ::fsync(fd) == 0, "fsync folder");
    ::close(fd);
}

void FlushInThreads(std::vector<TFile>& files, int (*flush)(int)) {
    std::vector<std::thread> threads;
    threads.reserve(files.size());
    for (TFile& f : files)
        threads.emplace_back([&f, flush] { Check(flush(f.Fd) == 0, "flush"); });
    for (std::thread& t : threads)
        t.join();
}

// Starts the file's write-back without waiting for it: on ext4 its blocks are allocated
// now, so a name committed after this never outlasts a power cut without its data.
void StartWriteBack(TFile& f) {
    Check(::sync_file_range(f.Fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0, "sync_file_range");
}

// Each mail's files written beside their names and renamed over them, mail by mail, the mail
// text first, then its record, as the history does; writeBack: each file's write-back started
// before its rename.
void PlaceNamesFirst(std::vector<TFile>& files, bool writeBack) {
    for (size_t i = 0; i < files.size(); i += 2) {
        Stage(files[i + 1]);
        Stage(files[i]);
        if (writeBack) {
            StartWriteBack(files[i + 1]);
            StartWriteBack(files[i]);
        }
        Place(files[i + 1]);
        Place(files[i]);
    }
}

struct TPattern {
    const char* Name;
    // files: .dat then .mail of each mail, in order; placed is set once every name is in place.
    std::function<void(const fs::path&, std::vector<TFile>&, Clock::time_point& placed)> Run;
};

const std::vector<TPattern>& Patterns() {
    static const std::vector<TPattern> patterns = {
        {"fsync per file, one after another, folder per mail (today)",
         [](const fs::path& dir, std::vector<TFile>& files, Clock::time_point& placed) {
             for (size_t i = 0; i < files.size(); i += 2) {
                 for (size_t j = i; j < i + 2; ++j) {
                     Stage(files[j]);
                     Check(::fsync(files[j].Fd) == 0, "fsync");
                 }
                 Place(files[i + 1]);
                 Place(files[i]);
                 SyncFolder(dir);
             }
             placed = Clock::now();
         }},
        {"fdatasync per file, one after another, folder per mail",
         [](const fs::path& dir, std::vector<TFile>& files, Clock::time_point& placed) {
             for (size_t i = 0; i < files.size(); i += 2) {
                 for (size_t j = i; j < i + 2; ++j) {
                     Stage(files[j]);
                     Check(::fdatasync(files[j].Fd) == 0, "fdatasync");
                 }
                 Place(files[i + 1]);
                 Place(files[i]);
                 SyncFolder(dir);
             }
             placed = Clock::now();
         }},
        {"the group's fsyncs in flight at once (threads), then names, folder once",
         [](const fs::path& dir, std::vector<TFile>& files, Clock::time_point& placed) {
             for (TFile& f : files)
                 Stage(f);
             FlushInThreads(files, ::fsync);
             for (TFile& f : files)
                 Place(f);
             SyncFolder(dir);
             placed = Clock::now();
         }},
        {"the group's files, syncfs, then names, syncfs",
         [](const fs::path& dir, std::vector<TFile>& files, Clock::time_point& placed) {
             for (TFile& f : files)
                 Stage(f);
             Check(::syncfs(files.front().Fd) == 0, "syncfs");
             for (TFile& f : files)
                 Place(f);
             Check(::syncfs(files.front().Fd) == 0, "syncfs");
             (void)dir;
             placed = Clock::now();
         }},
        {"names first (write-back started), then fsyncs in flight at once, folder once",
         [](const fs::path& dir, std::vector<TFile>& files, Clock::time_point& placed) {
             PlaceNamesFirst(files, true);
             placed = Clock::now();
             FlushInThreads(files, ::fsync);
             SyncFolder(dir);
         }},
        {"names first (write-back started), then fdatasyncs in flight, folder once",
         [](const fs::path& dir, std::vector<TFile>& files, Clock::time_point& placed) {
             PlaceNamesFirst(files, true);
             placed = Clock::now();
             FlushInThreads(files, ::fdatasync);
             SyncFolder(dir);
         }},
        {"names first (write-back started), then one syncfs",
         [](const fs::path& dir, std::vector<TFile>& files, Clock::time_point& placed) {
             PlaceNamesFirst(files, true);
             placed = Clock::now();
             Check(::syncfs(files.front().Fd) == 0, "syncfs");
             (void)dir;
         }},
        {"names first (write-back started), then fsyncs one after another, folder once",
         [](const fs::path& dir, std::vector<TFile>& files, Clock::time_point& placed) {
             PlaceNamesFirst(files, true);
             placed = Clock::now();
             for (TFile& f : files)
                 Check(::fsync(f.Fd) == 0, "fsync");
             SyncFolder(dir);
         }},
        {"names first (no write-back), then fsyncs one after another, folder once",
         [](const fs::path& dir, std::vector<TFile>& files, Clock::time_point& placed) {
             PlaceNamesFirst(files, false);
             placed = Clock::now();
             for (TFile& f : files)
                 Check(::fsync(f.Fd) == 0, "fsync");
             SyncFolder(dir);
         }},
    };
    return patterns;
}

std::string FileSystemName(const fs::path& folder) {
    struct statfs s {};
    if (::statfs(folder.c_str(), &s) != 0)
        return "?";
    switch (static_cast<unsigned long>(s.f_type)) {
    case 0xEF53:
        return "ext4";
    case 0x01021994:
        return "tmpfs";
    case 0x58465342:
        return "xfs";
    case 0x9123683E:
        return "btrfs";
    case 0x794C7630:
        return "overlayfs";
    default: {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(s.f_type));
        return hex;
    }
    }
}

// A kill mail of about the size of a real one, and its record.
std::string MailText(int n) {
    std::string text = "2009.01.31 12:00\r\n\r\nVictim: Pilot " + std::to_string(n) + "\r\n";
    while (text.size() < 2400)
        text += "Name: Attacker (laid the final blow)\r\nDamage Done: 1234\r\n";
    return text;
}

void Measure(const fs::path& where) {
    const fs::path dir = where / ("vrk-flush-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::printf("\n%s (%s)\n", where.c_str(), FileSystemName(where).c_str());
    std::printf("  %-78s %5s %10s %10s %10s\n", "pattern", "mails", "group ms", "per mail",
                "placed ms");
    int number = 0;
    for (const int mails : {1, 4, 8}) {
        const size_t count = Patterns().size();
        std::vector<std::vector<double>> group(count), placedAt(count);
        // Rounds of every pattern in turn, the order turned round each round.
        for (int round = 0; round < kGroupsPerRound; ++round) {
            ::sync();
            for (size_t k = 0; k < count; ++k) {
                const size_t p = round % 2 == 0 ? k : count - 1 - k;
                std::vector<TFile> files;
                for (int m = 0; m < mails; ++m) {
                    const std::string n = std::to_string(++number);
                    files.push_back({(dir / (n + ".dat")).string(),
                                     {},
                                     "2\r\nPilot " + n +
                                         " (2009.01.31 12:00)\r\nkill\r\n"
                                         "Board\r\n\r\n"});
                    files.push_back({(dir / (n + ".mail")).string(), {}, MailText(number)});
                }
                Clock::time_point placed;
                const auto start = Clock::now();
                Patterns()[p].Run(dir, files, placed);
                const auto end = Clock::now();
                group[p].push_back(Ms(end - start));
                placedAt[p].push_back(Ms(placed - start));
                for (TFile& f : files)
                    Close(f);
            }
        }
        for (size_t p = 0; p < count; ++p) {
            const double g = Median(group[p]);
            std::printf("  %-78s %5d %10.2f %10.2f %10.2f\n", Patterns()[p].Name, mails, g,
                        g / mails, Median(placedAt[p]));
        }
    }
    fs::remove_all(dir);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> folders;
    for (int i = 1; i < argc; ++i)
        folders.emplace_back(argv[i]);
    if (folders.empty()) {
        folders.push_back(fs::current_path());
        folders.push_back(fs::temp_directory_path());
        if (fs::is_directory("/dev/shm"))
            folders.emplace_back("/dev/shm");
    }
    std::printf("Flush patterns for a group of history pairs: median of %d groups each\n",
                kGroupsPerRound);
    try {
        for (const fs::path& folder : folders)
            Measure(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
