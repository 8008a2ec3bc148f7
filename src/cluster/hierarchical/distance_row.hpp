// The distances of point h to the points before it, the one step of SLINK
// and CLINK that reads the input. Long rows of raw data are computed on
// the pool in blocks; every value is the metric's own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <variant>

#include "api/pool.hpp"
#include "cluster/hierarchical/input.hpp"

namespace vesk::hierarchical {

template <class T>
class DistanceRow {
public:
    explicit DistanceRow(const MatrixInput<T>& input) : input_(input) {}

    size_t n() const {
        return std::visit([](const auto& in) -> size_t {
            if constexpr (std::is_pointer_v<std::decay_t<decltype(in)>>) return in->n;
            else return in.n();
        }, input_);
    }

    // out[j] = d(h, j) for j < h.
    void fill(size_t h, T* out) const {
        if (const auto* m = std::get_if<CondensedDistanceMatrix<T>*>(&input_)) {
            const T* row = (*m)->values.data() + h * (h - 1) / 2;
            std::copy(row, row + h, out);
            return;
        }
        const RawInput<T>& raw = std::get<RawInput<T>>(input_);
        const size_t d = raw.data.dim();
        const T* a = raw.data.row_slice(h).data();
        const DataSource<T>& data = raw.data;
        with_distance_kernel(*raw.metric, [&](auto kernel) {
            auto block = [&](size_t begin, size_t end) {
                for (size_t j = begin; j < end; ++j) out[j] = kernel(a, data.row_slice(j).data(), d);
            };
            constexpr size_t block_work = 1 << 15;  // coordinates per pool item
            const size_t per_block = std::max<size_t>(1, block_work / std::max<size_t>(d, 1));
            if (h < 2 * per_block) return block(0, h);
            const size_t blocks = (h + per_block - 1) / per_block;
            parallel_for_each(blocks, [&](size_t b) { block(b * per_block, std::min(h, (b + 1) * per_block)); });
        });
    }

private:
    const MatrixInput<T>& input_;
};

}  // namespace vesk::hierarchical
