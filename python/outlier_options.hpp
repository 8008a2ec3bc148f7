// The option names of the outlier detectors (density kernel, ABOD kernel,
// COP distribution): lower-cased with str.lower, then matched exactly. As
// parameter kinds of the detector table they are taken as str in signature
// order and parsed only after the distance name, so a call with both names
// unknown reports the distance.
#pragma once

#include <Python.h>

#include <string>
#include <tuple>

#include "binding/args.hpp"
#include "outlier/abod_kernel.hpp"
#include "outlier/density_kernel.hpp"
#include "outlier/frame.hpp"
#include "outlier_entry.hpp"

namespace vesk::py {

enum class CopDistribution : uint8_t { chi2, gamma };

outlier::DensityKernel parse_density_kernel(PyObject* name);
CopDistribution parse_cop_distribution(PyObject* name);
uint8_t parse_abod_kernel(PyObject* name);  // the degree: 1, 2 or 3

}  // namespace vesk::py

namespace vesk::py::outlier_parameter {

// A str option; left out, it stands for Traits::fallback (None is refused
// as not a str).
template <class Traits>
struct OptionName {
    template <class T>
    struct State {
        PyObject* name = nullptr;
        typename Traits::template type<T> value{};

        static State convert(const Args& a, size_t i) {
            if (a[i] == nullptr) return {};
            a.convert(i, to_str);
            return {a[i]};
        }
        void resolve() {}
        void resolve_option() { value = Traits::template parse<T>(name); }
        template <class U>
        void apply(outlier::DetectorInput<U>&) const {}
        std::tuple<typename Traits::template type<T>> job_args() const { return {value}; }
    };
};

struct DensityKernelTraits {
    template <class T>
    using type = outlier::DensityKernel;
    template <class T>
    static type<T> parse(PyObject* name) {
        return name ? parse_density_kernel(name) : outlier::DensityKernel::gaussian;
    }
};

struct AbodKernelTraits {
    template <class T>
    using type = outlier::AbodKernel<T>;
    template <class T>
    static type<T> parse(PyObject* name) {
        type<T> k;
        k.degree = name ? parse_abod_kernel(name) : 2;
        return k;
    }
};

struct CopDistributionTraits {
    template <class T>
    using type = uint8_t;
    template <class T>
    static type<T> parse(PyObject* name) {
        return static_cast<uint8_t>(parse_cop_distribution(name));
    }
};

// A float kept in double precision; left out, `fallback` (None is refused).
template <double fallback>
struct RealOr {
    template <class T>
    struct State : Value<double> {
        static State convert(const Args& a, size_t i) {
            if (a[i] == nullptr) return {{fallback}};
            return {{a.convert(i, to_f64)}};
        }
    };
};

// None or left out: absent; else an unsigned 64-bit integer (as a seed).
using OptionalCount = Seed;

using DensityKernelName = OptionName<DensityKernelTraits>;
using AbodKernelName = OptionName<AbodKernelTraits>;
using CopDistributionName = OptionName<CopDistributionTraits>;

}  // namespace vesk::py::outlier_parameter
