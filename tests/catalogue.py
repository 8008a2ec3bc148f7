"""The catalogue of module functions and classes, read from python/catalogue.tsv."""
import os
from dataclasses import dataclass

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


@dataclass
class Entry:
    step: int
    is_class: bool
    name: str
    variants: list
    parameters: str
    doc: str
    created_with_module: bool
    added: str

    def records(self):
        return [self.name + v for v in self.variants] or [self.name]

    def attribute(self, record):
        return "_" + record if self.added == "underscore" else record


def entries():
    out = []
    with open(os.path.join(ROOT, "python", "catalogue.tsv"), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            step, kind, name, variants, params, doc, created, added = line.split("\t")
            out.append(Entry(int(step), kind == "class", name,
                             [] if variants == "-" else variants.split(","),
                             "" if params == "-" else params, doc, created == "module", added))
    return out


def all_names():
    """Every name of a complete module, in registration order."""
    names = []
    for e in entries():
        if e.is_class:
            names.append(e.name)
        else:
            names.extend(e.attribute(r) for r in e.records())
    return names
