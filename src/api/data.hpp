// Row access to a 2-D matrix of float or double, and the copies that give
// the kernels row-major data.
//
// A DataSource refers to a matrix whose rows are contiguous runs (column
// stride 1, or fewer than two columns), so that `row_slice` can hand out
// each row in place without reading outside it. Views of any other layout
// are copied into row-major storage first (`DataSource::over`); a
// DataSource never holds a view it could read wrongly. It does not own the
// matrix, which must outlive it, and any number of threads may read it.
#pragma once

#include <cstddef>
#include <span>

#include "api/matrix.hpp"

namespace vesk {

// Half-open range of row numbers.
struct PointRange {
    size_t begin = 0;
    size_t end = 0;
    size_t size() const { return end - begin; }
};

// True when every row is one adjacent run of `cols` elements.
template <class T>
inline bool has_contiguous_rows(const MatrixView<T>& v) {
    return v.col_stride == 1 || v.cols < 2;
}

template <class T>
class DataSource {
public:
    // The view must have contiguous rows (an internal fault otherwise).
    explicit DataSource(const MatrixView<T>& view);
    explicit DataSource(const Matrix<T>& matrix) : DataSource(matrix.view()) {}

    // A source over `view`, borrowing it when its rows are contiguous and
    // otherwise over a row-major copy placed in `storage`.
    static DataSource over(const MatrixView<T>& view, Matrix<T>& storage);

    size_t len() const { return view_.rows; }
    bool is_empty() const { return view_.rows == 0; }
    PointRange point_range() const { return {0, view_.rows}; }
    size_t num_points() const { return view_.rows; }
    size_t dim() const { return view_.cols; }
    size_t row_len() const { return view_.cols; }

    // Row i in place; "assertion failed: index < dim" when i is out of range.
    std::span<const T> row_slice(size_t i) const;
    // Copies row i into `out`, which must hold exactly dim() values.
    void copy_row(size_t i, std::span<T> out) const;
    // A new row-major copy of the whole matrix.
    Matrix<T> to_array() const;

    const MatrixView<T>& view() const { return view_; }

private:
    MatrixView<T> view_;
};

// Copies row i of any view into `out` (exactly v.cols values): one block
// copy when the rows are contiguous, element by element otherwise.
template <class T>
void copy_row_into(const MatrixView<T>& v, size_t i, std::span<T> out);

// A new row-major rows x cols copy of any view.
template <class T>
Matrix<T> to_array(const MatrixView<T>& v);

}  // namespace vesk
