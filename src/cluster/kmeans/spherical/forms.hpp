// The five spherical k-means forms, each written once over the element
// type and a row source (rows.hpp), and the run that seeds the centres and
// calls one of them. Centres come in seeded and normalised; every form
// returns the centres, the labels and the iteration count (Lloyd also the
// negated similarity sum).
#pragma once

#include <cstdint>

#include "api/csr.hpp"
#include "api/matrix.hpp"
#include "cluster/kmeans/init/init_method.hpp"
#include "cluster/kmeans/result.hpp"

namespace vesk::spherical {

template <class T, class Rows>
KMeansResult<T> spherical_lloyd(Rows& rows, Matrix<T>&& centers, uint64_t max_iter, T tol);
template <class T, class Rows>
KMeansResult<T> spherical_elkan(Rows& rows, Matrix<T>&& centers, uint64_t max_iter, T tol);
template <class T, class Rows>
KMeansResult<T> spherical_simp_elkan(Rows& rows, Matrix<T>&& centers, uint64_t max_iter, T tol);
template <class T, class Rows>
KMeansResult<T> spherical_hamerly(Rows& rows, Matrix<T>&& centers, uint64_t max_iter, T tol);
template <class T, class Rows>
KMeansResult<T> spherical_simp_hamerly(Rows& rows, Matrix<T>&& centers, uint64_t max_iter, T tol);

enum class Form { lloyd, elkan, simp_elkan, hamerly, simp_hamerly };

// Seeds k centres from `data` (a dense view or a CSR matrix), normalises
// them and runs the form.
template <class T, class Data>
KMeansResult<T> run_spherical(Form form, InitMethod<T>& init, const Data& data, uint64_t k, uint64_t max_iter, T tol);

}  // namespace vesk::spherical

// Instantiates a form for both element types and both row sources.
#define VESK_SPHERICAL_FORM(name)                                                                              \
    template KMeansResult<float> name<float, DenseRows<float>>(DenseRows<float>&, Matrix<float>&&, uint64_t,   \
                                                                float);                                        \
    template KMeansResult<double> name<double, DenseRows<double>>(DenseRows<double>&, Matrix<double>&&,        \
                                                                   uint64_t, double);                          \
    template KMeansResult<float> name<float, CsrRows<float>>(CsrRows<float>&, Matrix<float>&&, uint64_t, float); \
    template KMeansResult<double> name<double, CsrRows<double>>(CsrRows<double>&, Matrix<double>&&, uint64_t,  \
                                                                 double);
