// How the EM passes read data rows. A pass gives each of its tasks a
// cursor of its own; cursor.row(i) is what the component models receive.
//
// DenseRows hands out pointers into the data when its rows are contiguous
// and copies a strided row into the cursor's buffer otherwise.
//
// PassRows(n) counts the rows of a serial pass (the initial statistics)
// and tests the call's cancel token every 256 rows, so that a pass over a
// huge view stops on Ctrl-C.
#pragma once

#include <cstddef>
#include <vector>

#include "api/interrupt.hpp"
#include "api/matrix.hpp"

namespace vesk::em {

class PassRows {
public:
    explicit PassRows(size_t n) : n_(n) {}

    struct Iterator {
        size_t i;
        size_t operator*() const { return i; }
        Iterator& operator++() {
            if (++i % 256 == 0) throw_if_cancelled();
            return *this;
        }
        bool operator!=(const Iterator& other) const { return i != other.i; }
    };
    Iterator begin() const { return {0}; }
    Iterator end() const { return {n_}; }

private:
    size_t n_;
};

template <class T>
struct DenseRows {
    using Element = T;
    MatrixView<T> data;

    size_t rows() const { return data.rows; }
    size_t cols() const { return data.cols; }

    class Cursor {
    public:
        explicit Cursor(const DenseRows& owner)
            : data_(owner.data), direct_(owner.data.col_stride == 1 || owner.data.cols <= 1) {
            if (!direct_) buffer_.resize(owner.data.cols);
        }
        const T* row(size_t i) {
            if (direct_) return data_.row(i);
            for (size_t c = 0; c < data_.cols; ++c) buffer_[c] = data_(i, c);
            return buffer_.data();
        }

    private:
        MatrixView<T> data_;
        bool direct_;
        std::vector<T> buffer_;
    };
    Cursor cursor() const { return Cursor(*this); }
};

}  // namespace vesk::em
