#pragma once

// What became of one board's post, as its status cell shows it.

#include <filesystem>
#include <string>

namespace vrk {

enum class TSendOutcome {
    None,
    Sending,
    Posted,
    Duplicate,
    RefusedPassword,
    InvalidMail,
    Unknown,
    Failed,    // the thread ended without an answer, or the board said "not now"
    LockedOut, // the board refuses posts from this address for a while
    Stopped,   // Stop cut the post off: the board may or may not have it
    NotSent    // no request could be made
};

struct TRowStatus {
    std::string Text;
    TSendOutcome Outcome = TSendOutcome::None;
    // Why, when the status alone does not say: the cell's tool tip.
    std::string Detail;
    // The answer page kept under Unknown/, and the kill's page on the board when it told.
    std::filesystem::path AnswerFile = {};
    std::string KillPage = {};
};

} // namespace vrk
