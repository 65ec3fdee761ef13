// Progress of one activity (catalog, static timetable, live feed) as shown by the panels and the map.
#pragma once

#include <string>
#include <utility>

#include "core/result.hpp"

namespace korvane::app {

enum class StatusKind { Idle, Loading, Ready, Failed };

// Idle: nothing started; Loading: under way; Ready: the last attempt succeeded; Failed: the last
// attempt failed, with its error text in error and the error's code in code.
struct Status {
    StatusKind kind = StatusKind::Idle;
    std::string error;
    ErrCode code{};

    static Status idle() { return {}; }
    static Status loading() { return {StatusKind::Loading, {}, {}}; }
    static Status ready() { return {StatusKind::Ready, {}, {}}; }
    static Status failed(Err e) { return {StatusKind::Failed, std::move(e.text), e.code}; }
    static Status failed(std::string text) { return {StatusKind::Failed, std::move(text), {}}; }

    // The failure as an error value (empty text and no code unless failed).
    Err err() const { return Err{error, code}; }

    bool is_idle() const { return kind == StatusKind::Idle; }
    bool is_loading() const { return kind == StatusKind::Loading; }
    bool is_ready() const { return kind == StatusKind::Ready; }
    bool is_failed() const { return kind == StatusKind::Failed; }
    friend bool operator==(const Status&, const Status&) = default;
};

}  // namespace korvane::app
