// The places a reader has visited, for going back and forward again as a
// web browser does: visiting a new place drops the forward list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tome::viewer {

// A place: the top of the screen in a chapter, or the table of contents.
// The line is known by the byte of the chapter it starts at; its number is
// kept for showing (UnknownLine in a large chapter opened away from its
// start, until it is known).
struct Place {
    static constexpr size_t Contents = static_cast<size_t>(-1);
    size_t chapter = Contents;
    uint64_t line = 0;    // the line at the top of the screen, from 0
    uint32_t offset = 0;  // and the character of it that starts the top row
    uint64_t byte = 0;    // the byte of the chapter that line starts at

    bool operator==(const Place& other) const {
        return chapter == other.chapter && offset == other.offset && byte == other.byte;
    }
};

class PlaceHistory {
  public:
    static constexpr size_t Depth = 500;  // the oldest places are forgotten beyond this

    // Leaving here for somewhere new.
    void Leave(const Place& here) {
        if (back.empty() || !(back.back() == here)) back.push_back(here);
        if (back.size() > Depth) back.erase(back.begin());
        forward.clear();
    }
    // Where Back goes from here, which becomes a place to go forward to.
    std::optional<Place> Back(const Place& here) { return Step(back, forward, here); }
    std::optional<Place> Forward(const Place& here) { return Step(forward, back, here); }
    size_t BackSize() const { return back.size(); }
    size_t ForwardSize() const { return forward.size(); }

  private:
    static std::optional<Place> Step(std::vector<Place>& from, std::vector<Place>& to, const Place& here) {
        if (from.empty()) return std::nullopt;
        Place there = from.back();
        from.pop_back();
        to.push_back(here);
        return there;
    }

    std::vector<Place> back;
    std::vector<Place> forward;
};

}  // namespace tome::viewer
