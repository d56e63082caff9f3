#!/usr/bin/env python3
"""Makes the LALR(1) tables of the native profile query language.

  tools/prf_grammar.py OUT     writes the tables (a C++ include) to OUT
  tools/prf_grammar.py --check compares them with knowledge/profiles/prf_grammar_tables.inc

The grammar below is the language's whole syntax; the actions that build the network live in
knowledge/profiles/prf_parse.cc, by rule number. The tables are dense (a few thousand entries):
an action per state and terminal (shift, reduce, accept or error), a goto per state and
nonterminal, and per state the rule it reduces without looking at the next token (states whose
only action is that reduction), so the parser reads a token only when it must.
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "knowledge", "profiles", "prf_grammar_tables.inc")

# Terminals in table order: the end, the error symbol, the undefined token, then the lexer's codes
# 258 to 276 (symbol = code - 255).
TERMINALS = ["$end", "error", "$undefined", "LEXERR", "SPACE", "WORD", "BRACE", "DQ", "SQ", "AT",
             "PCT", "NUMBER", "RELOP", "'!'", "','", "'/'", "':'", "';'", "'('", "')'", "'['",
             "']'"]

# Rule 0 is the augmented start; rules 1 to 46 are the language's, in the order the actions use.
RULES = [
    ("$accept", ["query", "$end"]),
    ("query", ["expr"]),
    ("exprlist", ["expr"]),
    ("exprlist", ["expr", "','", "exprlist"]),
    ("expr", ["term"]),
    ("expr", ["'!'", "term"]),
    ("expr", ["NUMBER", "term"]),
    ("expr", ["'!'", "NUMBER", "term"]),
    ("term", ["combination"]),
    ("term", ["filter"]),
    ("term", ["leaf"]),
    ("term", ["zoned"]),
    ("term", ["BRACE"]),
    ("combination", ["'('", "opspec", "exprlist", "')'"]),
    ("combination", ["opspec", "'('", "exprlist", "')'"]),
    ("opspec", ["WORD"]),
    ("opspec", ["opspec", "'/'", "WORD"]),
    ("opspec", ["opspec", "'/'", "NUMBER"]),
    ("filter", ["'['", "WORD", "relop", "fvalue", "']'"]),
    ("relop", ["RELOP"]),
    ("relop", ["WORD"]),
    ("fvalue", ["DQ"]),
    ("fvalue", ["SQ"]),
    ("leaf", ["leafword", "leafmods"]),
    ("leafword", ["DQ"]),
    ("leafword", ["SQ"]),
    ("leafword", ["AT"]),
    ("leafword", ["PCT"]),
    ("leafmods", []),
    ("leafmods", ["leafmods", "'/'", "WORD"]),
    ("leafmods", ["leafmods", "'/'", "NUMBER"]),
    ("zoned", ["zonename", "':'", "expr"]),
    ("zoned", ["zonename", "';'", "zspec", "':'", "expr"]),
    ("zonename", ["DQ"]),
    ("zonename", ["WORD"]),
    ("zspec", ["zcond"]),
    ("zcond", ["zcombination"]),
    ("zcond", ["zfilter"]),
    ("zcombination", ["'('", "zop", "zlist", "')'"]),
    ("zcombination", ["zop", "'('", "zlist", "')'"]),
    ("zlist", ["zspec"]),
    ("zlist", ["zspec", "','", "zlist"]),
    ("zop", ["WORD"]),
    ("zfilter", ["'['", "WORD", "zrelop", "zvalue", "']'"]),
    ("zrelop", ["RELOP"]),
    ("zrelop", ["WORD"]),
    ("zvalue", ["DQ"]),
]

NONTERMINALS = []
for lhs, _ in RULES[1:]:
    if lhs not in NONTERMINALS:
        NONTERMINALS.append(lhs)


def first_sets():
    first = {t: {t} for t in TERMINALS}
    for n in NONTERMINALS + ["$accept"]:
        first[n] = set()
    nullable = set()
    changed = True
    while changed:
        changed = False
        for lhs, rhs in RULES:
            before = (len(first[lhs]), lhs in nullable)
            all_nullable = True
            for s in rhs:
                first[lhs] |= first[s]
                if s not in nullable:
                    all_nullable = False
                    break
            if all_nullable:
                nullable.add(lhs)
            if (len(first[lhs]), lhs in nullable) != before:
                changed = True
    return first, nullable


FIRST, NULLABLE = first_sets()


def first_of(symbols, lookahead):
    out = set()
    for s in symbols:
        out |= FIRST[s]
        if s not in NULLABLE:
            return out
    out.add(lookahead)
    return out


def closure(items):
    items = set(items)
    work = list(items)
    while work:
        rule, dot, la = work.pop()
        rhs = RULES[rule][1]
        if dot < len(rhs) and rhs[dot] in NONTERMINALS:
            for la2 in first_of(rhs[dot + 1:], la):
                for r, (lhs, _) in enumerate(RULES):
                    if lhs == rhs[dot]:
                        item = (r, 0, la2)
                        if item not in items:
                            items.add(item)
                            work.append(item)
    return frozenset(items)


def goto(items, symbol):
    moved = [(r, d + 1, la) for r, d, la in items
             if d < len(RULES[r][1]) and RULES[r][1][d] == symbol]
    return closure(moved) if moved else None


def core(items):
    return frozenset((r, d) for r, d, _ in items)


def build():
    # Canonical LR(1) states, then merged by core into LALR(1) states.
    start = closure([(0, 0, "$end")])
    states = [start]
    index = {start: 0}
    edges = {}
    work = [0]
    while work:
        i = work.pop()
        symbols = {RULES[r][1][d] for r, d, _ in states[i] if d < len(RULES[r][1])}
        for s in sorted(symbols):
            if s == "$end":
                continue
            target = goto(states[i], s)
            if target not in index:
                index[target] = len(states)
                states.append(target)
                work.append(index[target])
            edges[(i, s)] = index[target]
    # Merge: LALR states in order of first appearance of their core (state 0 first).
    cores = []
    core_of = {}
    for st in states:
        c = core(st)
        if c not in core_of:
            core_of[c] = len(cores)
            cores.append(c)
    merged = [set() for _ in cores]
    for st in states:
        merged[core_of[core(st)]] |= st
    lalr_edges = {}
    for (i, s), j in edges.items():
        a, b = core_of[core(states[i])], core_of[core(states[j])]
        assert lalr_edges.get((a, s), b) == b
        lalr_edges[(a, s)] = b
    return merged, lalr_edges


def tables():
    states, edges = build()
    action = []
    gotos = []
    defaults = []
    conflicts = []
    for i, st in enumerate(states):
        row = [0] * len(TERMINALS)
        reductions = set()
        for r, d, la in st:
            rhs = RULES[r][1]
            if d == len(rhs):
                reductions.add(r)
                t = TERMINALS.index(la)
                value = -r
                if row[t] not in (0, value):
                    conflicts.append((i, la, row[t], value))
                row[t] = value
            elif r == 0 and rhs[d] == "$end":
                row[0] = 32767  # accept
        for t, name in enumerate(TERMINALS):
            if (i, name) in edges:
                if row[t] != 0:
                    conflicts.append((i, name, row[t], "shift"))
                row[t] = edges[(i, name)] + 1
        action.append(row)
        gotos.append([edges.get((i, n), -1) for n in NONTERMINALS])
        only = len(reductions) == 1 and all(v <= 0 for v in row)
        defaults.append(next(iter(reductions)) if only else 0)
    if conflicts:
        raise SystemExit("grammar conflicts: %r" % conflicts)
    return states, action, gotos, defaults


def render():
    states, action, gotos, defaults = tables()
    lines = []
    lines.append("// Made by tools/prf_grammar.py from the grammar it holds; do not edit by hand.")
    lines.append("// %d states, %d terminals, %d nonterminals, %d rules." %
                 (len(states), len(TERMINALS), len(NONTERMINALS), len(RULES) - 1))
    lines.append("constexpr int kPrsStates = %d;" % len(states))
    lines.append("constexpr int kPrsTerminals = %d;" % len(TERMINALS))
    lines.append("constexpr int kPrsNonterminals = %d;" % len(NONTERMINALS))
    lines.append("constexpr int kPrsRules = %d;" % (len(RULES) - 1))
    lines.append("constexpr int16_t kPrsAccept = 32767;")
    lines.append("// Per state and terminal: a shift to state n - 1 (n > 0), a reduction by rule -n")
    lines.append("// (n < 0), kPrsAccept, or 0 (a syntax error).")
    lines.append("constexpr int16_t kPrsAction[kPrsStates][kPrsTerminals] = {")
    for row in action:
        lines.append("    {" + ", ".join(str(v) for v in row) + "},")
    lines.append("};")
    lines.append("// Per state and nonterminal (in rule order of first appearance): the next state, or -1.")
    lines.append("constexpr int8_t kPrsGoto[kPrsStates][kPrsNonterminals] = {")
    for row in gotos:
        lines.append("    {" + ", ".join(str(v) for v in row) + "},")
    lines.append("};")
    lines.append("// Per state: the rule reduced without reading a token, or 0.")
    lines.append("constexpr int8_t kPrsDefault[kPrsStates] = {" +
                 ", ".join(str(v) for v in defaults) + "};")
    lines.append("// Per rule: its nonterminal (index into kPrsGoto's columns) and its length.")
    lines.append("constexpr int8_t kPrsRuleLhs[kPrsRules + 1] = {" + ", ".join(
        ["-1"] + [str(NONTERMINALS.index(l)) for l, _ in RULES[1:]]) + "};")
    lines.append("constexpr int8_t kPrsRuleLength[kPrsRules + 1] = {" +
                 ", ".join(str(len(r)) for _, r in RULES) + "};")
    return "\n".join(lines) + "\n"


def main():
    text = render()
    if len(sys.argv) > 1 and sys.argv[1] == "--check":
        with open(OUT, encoding="utf-8") as f:
            if f.read() != text:
                raise SystemExit("prf_grammar_tables.inc differs from the grammar")
        return
    with open(sys.argv[1] if len(sys.argv) > 1 else OUT, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
