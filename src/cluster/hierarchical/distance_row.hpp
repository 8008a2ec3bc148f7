// The distances of point h to the points before it, the one step of SLINK
// and CLINK that reads the input. The common metrics run over a packed copy
// of the rows, eight pairs per vector chain; long rows are computed on the
// pool in blocks. Every value is the metric's own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <variant>

#include "api/pool.hpp"
#include "cluster/hierarchical/input.hpp"
#include "cluster/hierarchical/packed_rows.hpp"

namespace vesk::hierarchical {

template <class T>
class DistanceRow {
public:
    explicit DistanceRow(const MatrixInput<T>& input) : input_(input) {
        const RawInput<T>* raw = std::get_if<RawInput<T>>(&input_);
        if (!raw) return;
        const auto kernel = packed_kernel(raw->metric->kind());
        if (!kernel) return;
        packed_kernel_ = packed_distances<T>(*kernel);
        const size_t n = raw->n();
        packed_ = PackedRows<T>(n, raw->data.dim());
        for (size_t i = 0; i < n; ++i) packed_.set(i, raw->data.row_slice(i).data());
    }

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
                if (packed_kernel_) return packed_range(packed_kernel_, packed_, a, begin, end, out + begin);
                for (size_t j = begin; j < end; ++j) out[j] = kernel(a, data.row_slice(j).data(), d);
            };
            // Coordinates per pool item; packed distances cost a fraction
            // of a call each, so their items are larger.
            const size_t block_work = packed_kernel_ ? size_t(1) << 18 : size_t(1) << 15;
            const size_t per_block =
                std::max<size_t>(1, block_work / std::max<size_t>(d, 1) / pack_width) * pack_width;
            if (h < 2 * per_block) return block(0, h);
            const size_t blocks = (h + per_block - 1) / per_block;
            parallel_for_each(blocks, [&](size_t b) { block(b * per_block, std::min(h, (b + 1) * per_block)); });
        });
    }

private:
    const MatrixInput<T>& input_;
    PackedDistances<T> packed_kernel_ = nullptr;
    PackedRows<T> packed_;
};

}  // namespace vesk::hierarchical
