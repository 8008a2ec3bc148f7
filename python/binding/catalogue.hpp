// The catalogue of module functions and classes (python/catalogue.tsv), in
// registration order.
#pragma once

#include <string>
#include <vector>

namespace vesk::py {

struct CatalogueEntry {
    int step = 0;
    bool is_class = false;
    std::string name;                   // family or class name
    std::vector<std::string> variants;  // "_f32", ...; empty for a single function
    std::string parameters;             // the text signature's parameter list
    std::string doc_body;               // "empty", "B1", ...
    bool created_with_module = false;
    std::string added;                  // own, given, underscore, class
};

const std::vector<CatalogueEntry>& catalogue();

// "name(params)\n--\n\n" followed by the body text.
std::string function_docstring(const std::string& record, const std::string& parameters, const std::string& body);

}  // namespace vesk::py
