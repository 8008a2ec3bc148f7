// Values written to and read from a run of 32-bit words, the form in which
// a priority searcher's state is put away (PrioritySearcher::save): a T
// takes sizeof(T) / 4 words, its bits kept exactly.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "api/errors.hpp"

namespace vesk::search {

template <class T>
inline constexpr size_t words_of = sizeof(T) / sizeof(uint32_t);

template <class T>
inline void put_words(std::vector<uint32_t>& out, T value) {
    static_assert(sizeof(T) % sizeof(uint32_t) == 0);
    uint32_t w[words_of<T>];
    std::memcpy(w, &value, sizeof(T));
    out.insert(out.end(), w, w + words_of<T>);
}

template <class T>
inline T read_words(const uint32_t* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

// Whole objects (queue entries) as their bytes, padding and all: for
// trivially copyable types whose size is a whole number of words.
template <class E>
inline void put_objects(std::vector<uint32_t>& out, std::span<const E> objects) {
    static_assert(std::is_trivially_copyable_v<E> && sizeof(E) % sizeof(uint32_t) == 0);
    const size_t at = out.size();
    out.resize(at + objects.size() * (sizeof(E) / sizeof(uint32_t)));
    if (!objects.empty()) std::memcpy(out.data() + at, objects.data(), objects.size_bytes());
}

// Reads values one after the other from saved words.
class WordReader {
public:
    explicit WordReader(std::span<const uint32_t> words) : words_(words) {}

    template <class T>
    T take() {
        require(at_ + words_of<T> <= words_.size(), "saved searcher state is cut short");
        const T value = read_words<T>(words_.data() + at_);
        at_ += words_of<T>;
        return value;
    }

    // The next n words.
    std::span<const uint32_t> take_words(size_t n) {
        require(n <= words_.size() - at_, "saved searcher state is cut short");
        at_ += n;
        return words_.subspan(at_ - n, n);
    }

    bool done() const { return at_ == words_.size(); }

private:
    std::span<const uint32_t> words_;
    size_t at_ = 0;
};

}  // namespace vesk::search
