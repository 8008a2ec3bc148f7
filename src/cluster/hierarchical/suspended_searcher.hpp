// A priority searcher that can be put away between uses and brought back
// exactly as it was. A searcher's state follows from its calls and from
// its filters' answers alone, so those are all it keeps while put away: the
// count of unfiltered and filtered pulls and one bit per filter answer,
// a few bytes where a live searcher holds its whole queue of subtrees.
// Bringing it back repeats the pulls on a fresh searcher, answering the
// filter from the bits, which measures again what the searcher had
// measured: putting one away trades its memory for that repeated work.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "api/errors.hpp"
#include "search/dispatch.hpp"
#include "search/neighbor_filter.hpp"
#include "search/priority_searcher.hpp"

namespace vesk::hierarchical {

template <class T>
class SuspendedSearcher {
public:
    explicit operator bool() const { return made_; }

    // A fresh searcher in the state `reset` leaves; one made with
    // `put_away` false is never put away and keeps no answers.
    void make(const search::SearchIndex& index, bool put_away) {
        release();
        live_ = search::metric_priority_searcher<T>(index);
        made_ = true;
        put_away_ = put_away;
    }

    void release() { *this = SuspendedSearcher(); }

    T peek_distance() const { return live_ ? live_->peek_distance() : peek_; }

    std::optional<search::FoundPoint<T>> next(const search::SearchIndex& index, const search::SearchQuery<T>& q) {
        resume(index, q);
        ++nexts_;
        return live_->next(q);
    }

    std::optional<search::FoundPoint<T>> next_filtered(const search::SearchIndex& index,
                                                       const search::SearchQuery<T>& q,
                                                       search::NeighborFilter& filter) {
        resume(index, q);
        if (!put_away_) return live_->next_filtered(q, filter);
        Recording recording(filter, *this);
        ++filtered_;
        return live_->next_filtered(q, recording);
    }

    // Frees the live searcher, keeping what brings it back.
    void suspend() {
        if (!live_ || !put_away_) return;
        peek_ = live_->peek_distance();
        live_.reset();
    }

private:
    void record(bool answer) {
        if (answers_ % 64 == 0) bits_.push_back(0);
        bits_.back() |= uint64_t(answer) << (answers_ % 64);
        ++answers_;
    }

    void resume(const search::SearchIndex& index, const search::SearchQuery<T>& q) {
        if (live_) return;
        require(made_, "searcher must exist for active heap");
        live_ = search::metric_priority_searcher<T>(index);
        for (uint32_t i = 0; i < nexts_; ++i) live_->next(q);
        Replay replay(bits_);
        for (uint32_t i = 0; i < filtered_; ++i) live_->next_filtered(q, replay);
        require(replay.read == answers_, "internal error: a searcher came back in another state");
    }

    class Recording final : public search::NeighborFilter {
    public:
        Recording(search::NeighborFilter& inner, SuspendedSearcher& owner) : inner_(inner), owner_(owner) {}
        bool skip_node(std::span<const uint32_t> points) override { return keep(inner_.skip_node(points)); }
        bool skip_point(uint64_t point) override { return keep(inner_.skip_point(point)); }

    private:
        bool keep(bool answer) {
            owner_.record(answer);
            return answer;
        }
        search::NeighborFilter& inner_;
        SuspendedSearcher& owner_;
    };

    class Replay final : public search::NeighborFilter {
    public:
        explicit Replay(const std::vector<uint64_t>& bits) : bits_(bits) {}
        bool skip_node(std::span<const uint32_t>) override { return take(); }
        bool skip_point(uint64_t) override { return take(); }
        uint64_t read = 0;

    private:
        bool take() {
            const bool answer = (bits_.at(read / 64) >> (read % 64)) & 1;
            ++read;
            return answer;
        }
        const std::vector<uint64_t>& bits_;
    };

    // The counts fit 32 bits: the search-based builders take fewer than
    // 2^31 points, and a search answers at most twice per tree node.
    std::unique_ptr<search::PrioritySearcher<T>> live_;
    std::vector<uint64_t> bits_;
    T peek_ = T(0);
    uint32_t answers_ = 0;
    uint32_t nexts_ = 0;
    uint32_t filtered_ = 0;
    bool made_ = false;
    bool put_away_ = false;
};

}  // namespace vesk::hierarchical
