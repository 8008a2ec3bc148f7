/*
 * Reads the embedded catalogue text into CatalogueEntry records and builds function docstrings
 * from a fixed table of bodies. Each line that is neither blank nor a '#' comment holds eight
 * tab-separated fields, and the text is parsed on the first call to catalogue().
 * function_docstring looks up a body key such as "B3" and puts in front of it the "name(params)"
 * line and the "--" separator, from which the interpreter reads a text signature.
 */
#include "binding/catalogue.hpp"

#include <map>
#include <sstream>

#include "api/errors.hpp"
#include "catalogue_text.hpp"

namespace vesk::py {

namespace {

std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(line);
    while (std::getline(in, item, sep)) out.push_back(item);
    return out;
}

struct ParamDoc {
    const char* name;
    const char* description;
    const char* type;
};

std::string kmedoids_body(const char* title, std::initializer_list<ParamDoc> params, const char* result,
                          const char* result_type) {
    // Lays out reST-style fields: the title, a blank line, a ":param" and a ":type" line per
    // parameter, then ":return:" and ":rtype:" with no trailing newline.
    std::string s = std::string(title) + "\n\n";
    for (const ParamDoc& p : params) {
        s += std::string(":param ") + p.name + ": " + p.description + "\n";
        s += std::string(":type ") + p.name + ": " + p.type + "\n";
    }
    s += std::string(":return: ") + result + "\n:rtype: " + result_type;
    return s;
}

const std::map<std::string, std::string>& bodies() {
    static const std::map<std::string, std::string> table = [] {
        // The placeholders $variant and $type are kept verbatim in every body built from this
        // text.
        const char* run = "Run $variant k-medoids clustering function for $type precision";
        const ParamDoc dist_matrix{"dist", "distance matrix", "ndarray"};
        const ParamDoc meds{"meds", "initial medoids", "ndarray"};
        const ParamDoc max_iter{"max_iter", "maximum number of iterations", "int"};
        const ParamDoc seed{"seed", "random seed for order permutation", "int"};
        const char* result = "k-medoids clustering result";
        std::map<std::string, std::string> t;
        // An "empty" body leaves the docstring as the signature line and separator alone.
        t["empty"] = "";
        t["B1"] =
            "Compute pairwise cophenetic distances from a scipy-style linkage matrix.\n"
            "`linkage` is (n-1, 4): [idx1, idx2, distance, size].\n"
            "Returns a condensed lower-triangular distance vector of length n*(n-1)/2.";
        t["B2"] =
            "Compute Pearson correlation between the cophenetic distances of two\n"
            "scipy-style linkage matrices (each (n-1, 4)).";
        // B3 takes a condensed vector rather than a matrix, so its first parameter gets its own
        // description instead of dist_matrix.
        t["B3"] = kmedoids_body(run, {{"dist", "condensed lower-triangular distance vector", "ndarray"}, meds, max_iter},
                                result, "KMedoidsResult");
        t["B4"] = kmedoids_body(run, {dist_matrix, meds, max_iter, seed}, result, "KMedoidsResult");
        t["B5"] = kmedoids_body(run, {dist_matrix, meds, max_iter}, result, "DynkResult");
        t["B6"] = kmedoids_body("Run the PAM BUILD k-medoids clustering function for $type precision",
                                {dist_matrix, {"k", "number of clusters", "int"}}, result, "KMedoidsResult");
        t["B7"] = kmedoids_body("Run the Alternating k-medoids clustering function for $type precision",
                                {dist_matrix, meds, max_iter}, result, "KMedoidsResult");
        t["B8"] = kmedoids_body("Run the Silhouette index evaluation for $type precision",
                                {dist_matrix,
                                 {"assi", "cluster assignment", "ndarray"},
                                 {"samples", "return the per-point Silhouette values", "bool"}},
                                "Silhouette evaluation result", "pair of Silhouette score and Silhouette coefficients per point");
        t["B9"] = kmedoids_body(run, {dist_matrix, meds, max_iter, seed, {"n_cpu", "number of threads to use", "int"}},
                                result, "KMedoidsResult");
        t["B10"] = kmedoids_body("Run the Silhouette index evaluation for $type precision",
                                 {dist_matrix, {"assi", "cluster assignment", "ndarray"},
                                  {"n_cpu", "number of cpu cores to use", "int"}},
                                 "Silhouette evaluation result", "Silhouette score");
        t["B11"] = kmedoids_body("Run the Medoid Silhouette index evaluation for $type precision",
                                 {dist_matrix,
                                  {"meds", "medoids indexes", "ndarray"},
                                  {"samples", "return the per-point Medoid Silhouette values", "bool"}},
                                 "Medoid Silhouette evaluation result",
                                 "pair of Medoid Silhouette score and Medoid Silhouette coefficients per point");
        return t;
    }();
    return table;
}

std::vector<CatalogueEntry> parse() {
    std::vector<CatalogueEntry> entries;
    std::istringstream in(catalogue_text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f = split(line, '\t');
        // Any other field count is rejected, including a line whose last field is empty, because
        // split then returns only seven.
        if (f.size() != 8) throw InternalFault("malformed catalogue line: " + line);
        CatalogueEntry e;
        // std::stoi throws on a step that does not start with a number.
        e.step = std::stoi(f[0]);
        e.is_class = f[1] == "class";
        e.name = f[2];
        // A "-" stands for an empty variant list or an empty parameter list.
        if (f[3] != "-") e.variants = split(f[3], ',');
        e.parameters = f[4] == "-" ? "" : f[4];
        e.doc_body = f[5];
        e.created_with_module = f[6] == "module";
        e.added = f[7];
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace

const std::vector<CatalogueEntry>& catalogue() {
    // Parsed on the first call; when parse throws, the static is left uninitialized and the next
    // call parses again.
    static const std::vector<CatalogueEntry> entries = parse();
    return entries;
}

std::string function_docstring(const std::string& record, const std::string& parameters, const std::string& body) {
    auto it = bodies().find(body);
    // An unknown body key is an internal fault rather than a Python error.
    if (it == bodies().end()) throw InternalFault("unknown docstring body " + body);
    return record + "(" + parameters + ")\n--\n\n" + it->second;
}

}  // namespace vesk::py
