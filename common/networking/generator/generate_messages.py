#!/usr/bin/env python3
"""Generates protocol-message classes from a message schema.

Usage:
    generate_messages.py --schema FILE.msg --outdir DIR [--name BASE]

Writes DIR/BASE.h and DIR/BASE.cpp (BASE defaults to the schema's file name
without its extension). The schema language is described in README.md next to
this script. The output derives from oxlen::net::ProtocolMessage and uses only
the helpers that common/networking/protocol_message.h declares for it.

Only the Python standard library is used.
"""

import argparse
import os
import re
import sys

BASIC_TYPES = {
    # schema name: (C++ value type, C++ parameter type, default literal)
    "bool": ("bool", "bool", "false"),
    "int32": ("int32_t", "int32_t", "0"),
    "uint32": ("uint32_t", "uint32_t", "0U"),
    "int64": ("int64_t", "int64_t", "INT64_C(0)"),
    "uint64": ("uint64_t", "uint64_t", "UINT64_C(0)"),
    "string": ("::oxlen::String", "const ::oxlen::String&", "::oxlen::String()"),
}

# What a dump shows for a present secret field: the same text whatever the
# value, so that neither the value nor its length reaches a log.
SECRET_MASK = "********"

READ_CHECKS = ("body", "unknown", "leftover", "missing")
READ_CHECK_TEXT = {
    "body": "body length larger than the input",
    "unknown": "unknown field with a bad length",
    "leftover": "fields do not end at the body length",
    "missing": "required field missing",
}


class SchemaError(Exception):
    pass


# ---------------------------------------------------------------- tokenizer

TOKEN_RE = re.compile(r'''
    (?P<ws>[ \t\r]+) |
    (?P<nl>\n) |
    (?P<comment>\#[^\n]*) |
    (?P<string>"(?:[^"\\\n]|\\.)*") |
    (?P<number>-?(?:0[xX][0-9a-fA-F]+|[0-9]+)) |
    (?P<ident>[A-Za-z_][A-Za-z0-9_]*(?:(?:\.|::)[A-Za-z_][A-Za-z0-9_]*)*) |
    (?P<punct>[{};=])
''', re.VERBOSE)


class Token:
    def __init__(self, kind, text, line):
        self.kind, self.text, self.line = kind, text, line

    def __repr__(self):
        return "%s %r (line %d)" % (self.kind, self.text, self.line)


def tokenize(text, path):
    tokens, pos, line = [], 0, 1
    while pos < len(text):
        m = TOKEN_RE.match(text, pos)
        if not m:
            raise SchemaError("%s:%d: unexpected character %r" % (path, line, text[pos]))
        kind = m.lastgroup
        if kind == "nl":
            line += 1
        elif kind not in ("ws", "comment"):
            tokens.append(Token(kind, m.group(), line))
        pos = m.end()
    tokens.append(Token("eof", "", line))
    return tokens


# ------------------------------------------------------------------- model

class Enum:
    def __init__(self, name, line):
        self.name, self.line = name, line
        self.values = []  # (name, int)
        self.owner = None


class Field:
    def __init__(self, label, type_name, name, tag, line):
        self.label = label          # required | optional | repeated
        self.type_name = type_name  # as written
        self.name = name
        self.tag = tag
        self.line = line
        self.default = None         # Token or None
        self.check = None           # int or None: line of the write check
        self.secret = False         # dumps show SECRET_MASK instead of the value
        self.mask = None            # C++ function whose result dumps show, or None
        self.kind = None            # basic | enum | message (resolved)
        self.basic = None           # key of BASIC_TYPES
        self.target = None          # Enum or Message


class Message:
    def __init__(self, name, line):
        self.name, self.line = name, line
        self.fields = []
        self.messages = []
        self.enums = []
        self.checks = {}
        self.owner = None

    def qualified(self):
        """C++ name relative to the namespace."""
        return self.name if self.owner is None else self.owner.qualified() + "::" + self.name


class Schema:
    def __init__(self):
        self.unit = None
        self.namespace = None
        self.includes = []
        self.messages = []
        self.enums = []


class Parser:
    def __init__(self, tokens, path):
        self.tokens, self.pos, self.path = tokens, 0, path

    def peek(self):
        return self.tokens[self.pos]

    def next(self):
        tok = self.tokens[self.pos]
        self.pos += 1
        return tok

    def fail(self, tok, what):
        raise SchemaError("%s:%d: %s (found %r)" % (self.path, tok.line, what, tok.text or "end of file"))

    def expect(self, kind, text=None):
        tok = self.next()
        if tok.kind != kind or (text is not None and tok.text != text):
            self.fail(tok, "expected %s" % (text or kind))
        return tok

    def number(self):
        tok = self.expect("number")
        return int(tok.text, 0)

    def parse(self):
        schema = Schema()
        while self.peek().kind != "eof":
            tok = self.next()
            if tok.kind != "ident":
                self.fail(tok, "expected a declaration")
            if tok.text == "unit":
                schema.unit = unquote(self.expect("string").text)
                self.expect("punct", ";")
            elif tok.text == "namespace":
                schema.namespace = self.expect("ident").text
                self.expect("punct", ";")
            elif tok.text == "include":
                schema.includes.append(unquote(self.expect("string").text))
                self.expect("punct", ";")
            elif tok.text == "message":
                schema.messages.append(self.message(tok, None))
            elif tok.text == "enum":
                schema.enums.append(self.enum(tok, None))
            else:
                self.fail(tok, "expected unit, namespace, include, message or enum")
        if schema.unit is None:
            raise SchemaError("%s: the schema names no unit" % self.path)
        if schema.namespace is None:
            raise SchemaError("%s: the schema names no namespace" % self.path)
        return schema

    def enum(self, start, owner):
        e = Enum(self.expect("ident").text, start.line)
        e.owner = owner
        self.expect("punct", "{")
        while self.peek().text != "}":
            name = self.expect("ident").text
            self.expect("punct", "=")
            value = self.number()
            if not 0 <= value <= 0x7fffffff:
                self.fail(self.tokens[self.pos - 1], "enumerators are non-negative 32-bit numbers")
            self.expect("punct", ";")
            e.values.append((name, value))
        self.expect("punct", "}")
        return e

    def message(self, start, owner):
        m = Message(self.expect("ident").text, start.line)
        m.owner = owner
        self.expect("punct", "{")
        while self.peek().text != "}":
            tok = self.next()
            if tok.text == "message":
                m.messages.append(self.message(tok, m))
            elif tok.text == "enum":
                m.enums.append(self.enum(tok, m))
            elif tok.text == "check":
                which = self.expect("ident")
                if which.text not in READ_CHECKS:
                    self.fail(which, "expected one of " + ", ".join(READ_CHECKS))
                if which.text in m.checks:
                    self.fail(which, "check given twice")
                m.checks[which.text] = self.number()
                self.expect("punct", ";")
            elif tok.text in ("required", "optional", "repeated"):
                type_tok = self.expect("ident")
                name_tok = self.expect("ident")
                self.expect("punct", "=")
                tag_tok = self.expect("number")
                f = Field(tok.text, type_tok.text, name_tok.text, int(tag_tok.text, 0), tok.line)
                if not 0 <= f.tag <= 0xffff:
                    self.fail(tag_tok, "tags are unsigned 16-bit numbers")
                while self.peek().text != ";":
                    opt = self.expect("ident")
                    if opt.text == "default":
                        if f.default is not None:
                            self.fail(opt, "default given twice")
                        f.default = self.next()
                        if f.default.kind not in ("number", "string", "ident"):
                            self.fail(f.default, "expected a default value")
                    elif opt.text == "check":
                        f.check = self.number()
                    elif opt.text == "secret":
                        f.secret = True
                    elif opt.text == "mask":
                        if f.mask is not None:
                            self.fail(opt, "mask given twice")
                        f.mask = self.expect("ident").text
                    else:
                        self.fail(opt, "expected default, check, secret or mask")
                self.expect("punct", ";")
                m.fields.append(f)
            else:
                self.fail(tok, "expected a field, message, enum or check")
        self.expect("punct", "}")
        return m


def unquote(text):
    return bytes(text[1:-1], "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")


# --------------------------------------------------------------- resolving

def all_messages(messages):
    for m in messages:
        yield m
        yield from all_messages(m.messages)


def resolve(schema, path):
    def lookup(scope, name):
        parts = re.split(r"\.|::", name)
        # Search from the innermost scope outwards, like C++ does.
        while True:
            found = find_in(scope, parts)
            if found is not None:
                return found
            if scope is None:
                return None
            scope = scope.owner

    def find_in(scope, parts):
        enums = schema.enums if scope is None else scope.enums
        messages = schema.messages if scope is None else scope.messages
        head, rest = parts[0], parts[1:]
        for e in enums:
            if e.name == head and not rest:
                return e
        for m in messages:
            if m.name == head:
                return m if not rest else find_in(m, rest)
        return None

    for m in all_messages(schema.messages):
        tags, names = set(), set()
        for f in m.fields:
            where = "%s:%d" % (path, f.line)
            if f.tag in tags:
                raise SchemaError("%s: tag %d used twice in %s" % (where, f.tag, m.name))
            if f.name in names:
                raise SchemaError("%s: field %s declared twice in %s" % (where, f.name, m.name))
            tags.add(f.tag)
            names.add(f.name)
            if f.type_name in BASIC_TYPES:
                f.kind, f.basic = "basic", f.type_name
            else:
                target = lookup(m, f.type_name)
                if target is None:
                    raise SchemaError("%s: unknown type %s" % (where, f.type_name))
                f.kind = "enum" if isinstance(target, Enum) else "message"
                f.target = target
            if f.check is not None and f.label != "required":
                raise SchemaError("%s: only required fields have a write check" % where)
            if f.secret and (f.label == "repeated" or f.basic != "string"):
                raise SchemaError("%s: only a string field that is not repeated can be secret" % where)
            if f.mask is not None and (f.label == "repeated" or f.basic != "string"):
                raise SchemaError("%s: only a string field that is not repeated can be masked" % where)
            if f.mask is not None and f.secret:
                raise SchemaError("%s: a field is either secret or masked" % where)
            if f.default is not None:
                check_default(f, where)
        m.fields.sort(key=lambda f: f.tag)
    schema.messages = definition_order(schema, path)


def top_of(node):
    while node.owner is not None:
        node = node.owner
    return node


def definition_order(schema, path):
    """Top-level messages in schema order, except that a message naming a
    class or enumeration nested in another top-level message comes after that
    one: C++ needs the outer class complete to name what it nests."""
    needs = {}
    for top in schema.messages:
        deps = set()
        for m in all_messages([top]):
            for f in m.fields:
                if f.target is not None and f.target.owner is not None:
                    outer = top_of(f.target)
                    if outer is not top:
                        deps.add(outer.name)
        needs[top.name] = deps
    ordered, placed, visiting = [], set(), set()

    def place(m):
        if m.name in placed:
            return
        if m.name in visiting:
            raise SchemaError("%s: messages %s name each other's nested types in a cycle" % (path, m.name))
        visiting.add(m.name)
        for dep in schema.messages:
            if dep.name in needs[m.name]:
                place(dep)
        visiting.discard(m.name)
        placed.add(m.name)
        ordered.append(m)

    for m in schema.messages:
        place(m)
    return ordered


def check_default(f, where):
    d = f.default
    if f.label == "repeated":
        raise SchemaError("%s: a repeated field has no default" % where)
    if f.kind == "message":
        if d.text != "new":
            raise SchemaError("%s: a message field's only default is new" % where)
    elif f.kind == "enum":
        if d.kind == "number":
            return
        if d.kind != "ident" or d.text not in [n for n, _ in f.target.values]:
            raise SchemaError("%s: %s is no enumerator of %s" % (where, d.text, f.target.name))
    elif f.basic == "string":
        if d.kind != "string":
            raise SchemaError("%s: a string default is a quoted text" % where)
    elif f.basic == "bool":
        if d.text not in ("true", "false"):
            raise SchemaError("%s: a bool default is true or false" % where)
    else:
        if d.kind != "number":
            raise SchemaError("%s: a number default is a number" % where)
        v = int(d.text, 0)
        lo, hi = {"int32": (-2**31, 2**31 - 1), "uint32": (0, 2**32 - 1),
                  "int64": (-2**63, 2**63 - 1), "uint64": (0, 2**64 - 1)}[f.basic]
        if not lo <= v <= hi:
            raise SchemaError("%s: default %s out of range for %s" % (where, d.text, f.basic))


# -------------------------------------------------------------- generating

NET = "::oxlen::net::"


def cap(name):
    return name[0].upper() + name[1:]


def c_string(text):
    out = []
    for b in text.encode("utf-8"):
        c = chr(b)
        if c in '"\\':
            out.append("\\" + c)
        elif 32 <= b < 127:
            out.append(c)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


class Generator:
    def __init__(self, schema, schema_path, base, regenerate):
        self.schema = schema
        self.schema_path = schema_path
        self.base = base
        self.regenerate = regenerate

    # Type spellings -------------------------------------------------------

    def value_type(self, f):
        if f.kind == "basic":
            return BASIC_TYPES[f.basic][0]
        if f.kind == "enum":
            return self.enum_name(f.target)
        return "::oxlen::Ptr<%s>" % self.class_name(f.target)

    def param_type(self, f):
        if f.kind == "basic":
            return BASIC_TYPES[f.basic][1]
        if f.kind == "enum":
            return self.enum_name(f.target)
        return "const %s&" % self.value_type(f)

    def vector_type(self, f):
        return "::oxlen::Vector<%s>" % self.value_type(f)

    def class_name(self, m):
        return "::%s::%s" % (self.schema.namespace, m.qualified())

    def enum_name(self, e):
        owner = "" if e.owner is None else e.owner.qualified() + "::"
        return "::%s::%s%s" % (self.schema.namespace, owner, e.name)

    def default_expr(self, f):
        d = f.default
        if f.kind == "enum":
            if d is None:
                return "static_cast<%s>(0)" % self.enum_name(f.target)
            if d.kind == "number":
                return "static_cast<%s>(%d)" % (self.enum_name(f.target), int(d.text, 0))
            owner = self.enum_name(f.target).rsplit("::", 1)[0]
            return "%s::%s" % (owner, d.text)
        if d is None:
            return BASIC_TYPES[f.basic][2]
        if f.basic == "string":
            return "::oxlen::String(%s)" % c_string(unquote(d.text))
        if f.basic == "bool":
            return d.text
        v = int(d.text, 0)
        if f.basic == "int32":
            return "INT32_C(%d)" % v if v != -2**31 else "INT32_MIN"
        if f.basic == "uint32":
            return "UINT32_C(%d)" % v
        if f.basic == "int64":
            return "INT64_C(%d)" % v if v != -2**63 else "INT64_MIN"
        return "UINT64_C(%d)" % v

    def throw(self, label):
        """A throw of InvalidInput with the unit's name and a line: the
        schema's fixed number, or the generated line when it gives none."""
        line = "__LINE__" if label is None else str(label)
        return "OXLEN_THROW(::oxlen::InvalidInput, %s, %s);" % (c_string(self.schema.unit), line)

    # Header ---------------------------------------------------------------

    def banner(self):
        return [
            "// Generated from %s by common/networking/generator/generate_messages.py." % self.schema_path,
            "// DO NOT EDIT: change the schema instead. The build regenerates this file;",
            "// by hand:",
            "//   %s" % self.regenerate,
            "",
        ]

    def header(self):
        out = self.banner()
        out += ["#pragma once", "", "#include <cstddef>", "#include <cstdint>", "",
                '#include "common/base/containers.h"',
                '#include "common/base/ptr.h"',
                '#include "common/base/string.h"',
                '#include "common/networking/protocol_message.h"']
        out += ['#include "%s"' % inc for inc in self.schema.includes]
        out.append("")
        ns = self.schema.namespace
        out.append("namespace %s {" % ns)
        out.append("")
        for m in self.schema.messages:
            out.append("class %s;" % m.name)
        if self.schema.messages:
            out.append("")
        for e in self.schema.enums:
            out += self.enum_decl(e, "")
            out.append("")
        for m in self.schema.messages:
            out += self.class_decl(m, "")
            out.append("")
        out.append("}  // namespace %s" % ns)
        return "\n".join(out) + "\n"

    def enum_decl(self, e, ind):
        out = [ind + "enum %s : int32_t {" % e.name]
        for name, value in e.values:
            out.append(ind + "    %s = %d," % (name, value))
        out.append(ind + "};")
        return out

    def class_decl(self, m, ind):
        i1, i2 = ind + "    ", ind + "  "
        out = [ind + "// Message %s (schema line %d)." % (m.name, m.line),
               ind + "class %s : public %sProtocolMessage {" % (m.name, NET),
               i2 + "public:"]
        for e in m.enums:
            out += self.enum_decl(e, i1)
            out.append("")
        for n in m.messages:
            out += self.class_decl(n, i1)
            out.append("")
        out += [
            i1 + "%s();" % m.name,
            i1 + "~%s() override;" % m.name,
            i1 + "%s(const %s&) = delete;" % (m.name, m.name),
            i1 + "%s& operator=(const %s&) = delete;" % (m.name, m.name),
            "",
            i1 + "// A new, cleared message.",
            i1 + "static ::oxlen::Ptr<%s> create();" % m.name,
            "",
            i1 + "void clear() override;",
            i1 + "::oxlen::Ptr<%sHtmlTable> toHtml() const override;" % NET,
            i1 + "void serialize(OutputBuffer& out) const override;",
            i1 + "void parse(InputBuffer& in) override;",
        ]
        for f in m.fields:
            out.append("")
            out += self.accessors(f, i1)
        out.append("")
        out.append(i2 + "private:")
        for f in m.fields:
            if f.label == "repeated":
                out.append(i1 + "::oxlen::Ptr<%s> %s_;" % (self.vector_type(f), f.name))
            else:
                out.append(i1 + "bool %sPresent_ = false;" % f.name)
                out.append(i1 + "%s %s_{};" % (self.value_type(f), f.name))
        out.append(ind + "};")
        return out

    def accessors(self, f, ind):
        n, N = f.name, cap(f.name)
        what = f.type_name if f.label != "repeated" else "repeated " + f.type_name
        out = [ind + "// %s: tag %d, %s, %s." % (n, f.tag, what,
                                                 "required" if f.label == "required" else "optional")]
        if f.label == "repeated":
            out += [
                ind + "// Never null; elements are appended to it directly.",
                ind + "const ::oxlen::Ptr<%s>& %s() const { return %s_; }" % (self.vector_type(f), n, n),
                ind + "void %sIs(const ::oxlen::Ptr<%s>& value);" % (n, self.vector_type(f)),
            ]
            return out
        if f.kind == "message":
            out += [
                ind + "const %s& %s() const { return %s_; }" % (self.value_type(f), n, n),
                ind + "// Stores the message (null clears the field) and sets the presence flag to match.",
                ind + "void %sIs(%s value);" % (n, self.param_type(f)),
                ind + "// Marks the field present, storing a new cleared message first when it holds none.",
                ind + "%s mutable%s();" % (self.value_type(f), N),
            ]
        elif f.kind == "basic" and f.basic == "string":
            out += [
                ind + "const ::oxlen::String& %s() const { return %s_; }" % (n, n),
                ind + "void %sIs(const ::oxlen::String& value) { %s_ = value; %sPresent_ = true; }" % (n, n, n),
            ]
        else:
            out += [
                ind + "%s %s() const { return %s_; }" % (self.value_type(f), n, n),
                ind + "void %sIs(%s value) { %s_ = value; %sPresent_ = true; }" % (n, self.param_type(f), n, n),
            ]
        out.append(ind + "bool %sPresent() const { return %sPresent_; }" % (n, n))
        if f.kind == "message":
            # A present message field always holds an object: writing and
            # dumping it rely on that.
            out += [
                ind + "// Marking it present stores a new cleared message first when it holds none.",
                ind + "void %sPresentIs(bool present);" % n,
            ]
        else:
            out.append(ind + "void %sPresentIs(bool present) { %sPresent_ = present; }" % (n, n))
        return out

    # Source ---------------------------------------------------------------

    def source(self):
        out = self.banner()
        out += ['#include "%s.h"' % self.base, "",
                '#include "common/base/assertions.h"',
                '#include "common/base/exceptions.h"',
                '#include "common/networking/html_table.h"', "",
                "namespace %s {" % self.schema.namespace, ""]
        for m in all_messages(self.schema.messages):
            out += self.class_def(m)
        out.append("}  // namespace %s" % self.schema.namespace)
        return "\n".join(out) + "\n"

    def class_def(self, m):
        q = m.qualified()
        out = []
        out.append("// ---- %s" % q)
        out.append("")
        out.append("%s::%s() {" % (q, m.name))
        for f in m.fields:
            if f.label == "repeated":
                out.append("    %s_ = new %s();" % (f.name, self.vector_type(f)))
        out.append("    clear();")
        out.append("}")
        out.append("")
        out.append("%s::~%s() = default;" % (q, m.name))
        out.append("")
        out.append("::oxlen::Ptr<%s> %s::create() {" % (q, q))
        out.append("    return ::oxlen::Ptr<%s>(new %s());" % (q, q))
        out.append("}")
        out.append("")
        for f in m.fields:
            if f.label == "repeated":
                out += [
                    "void %s::%sIs(const ::oxlen::Ptr<%s>& value) {" % (q, f.name, self.vector_type(f)),
                    "    OXLEN_ASSERT(value != nullptr);",
                    "    %s_ = value;" % f.name,
                    "}", ""]
            elif f.kind == "message":
                out += [
                    "void %s::%sIs(%s value) {" % (q, f.name, self.param_type(f)),
                    "    %s_ = value;" % f.name,
                    "    %sPresent_ = (value != nullptr);" % f.name,
                    "}", "",
                    "void %s::%sPresentIs(bool present) {" % (q, f.name),
                    "    if (present && %s_ == nullptr) {" % f.name,
                    "        %s_ = %s::create();" % (f.name, self.class_name(f.target)),
                    "    }",
                    "    %sPresent_ = present;" % f.name,
                    "}", "",
                    "%s %s::mutable%s() {" % (self.value_type(f), q, cap(f.name)),
                    "    %sPresentIs(true);" % f.name,
                    "    return %s_;" % f.name,
                    "}", ""]
        out += self.clear_def(m)
        out += self.serialize_def(m)
        out += self.parse_def(m)
        out += self.html_def(m)
        return out

    def clear_def(self, m):
        q = m.qualified()
        out = ["void %s::clear() {" % q]
        for f in m.fields:
            if f.label == "repeated":
                # A new vector: whoever else holds the old one keeps its elements.
                out.append("    %s_ = new %s();" % (f.name, self.vector_type(f)))
                continue
            out.append("    %sPresent_ = false;" % f.name)
            if f.kind == "message":
                if f.default is not None:
                    out.append("    %s_ = %s::create();" % (f.name, self.class_name(f.target)))
                else:
                    out.append("    %s_ = nullptr;" % f.name)
            else:
                out.append("    %s_ = %s;" % (f.name, self.default_expr(f)))
        if not m.fields:
            out.append("    // No fields.")
        out += ["}", ""]
        return out

    def write_value(self, f, expr, ind):
        if f.kind == "message":
            return [ind + "OXLEN_ASSERT(%s != nullptr);" % expr,
                    ind + "%s->serialize(out);" % expr]
        if f.kind == "enum":
            return [ind + "serializeBasicType<int32_t>(static_cast<int32_t>(%s), true, out);" % expr]
        return [ind + "serializeBasicType<%s>(%s, true, out);" % (BASIC_TYPES[f.basic][0], expr)]

    def serialize_def(self, m):
        q = m.qualified()
        out = ["void %s::serialize(OutputBuffer& out) const {" % q,
               "    const int32_t start = beginMessage(out);"]
        for f in m.fields:
            tag = "    serializeBasicType<uint16_t>(%d, false, out);" % f.tag
            if f.label == "repeated":
                out.append("    for (size_t i = 0; i < %s_->size(); ++i) {" % f.name)
                out.append("    " + tag)
                out += self.write_value(f, "%s_->at(i)" % f.name, "        ")
                out.append("    }")
                continue
            out.append("    if (%sPresent_) {" % f.name)
            out.append("    " + tag)
            out += self.write_value(f, "%s_" % f.name, "        ")
            if f.label == "required":
                out.append("    } else {")
                out.append("        " + self.throw(f.check))
            out.append("    }")
        out += ["    endMessage(out, start);", "}", ""]
        return out

    def parse_def(self, m):
        q = m.qualified()
        required = [f for f in m.fields if f.label == "required"]
        out = ["void %s::parse(InputBuffer& in) {" % q]
        if required:
            out.append("    bool seen[%d] = {};  // required tags seen, by field" % len(required))
        out += ["    int32_t remaining = parseBodyLength(in);",
                "    if (remaining > in.available()) {",
                "        " + self.throw(m.checks.get("body")),
                "    }",
                "    while (remaining > 0) {",
                "        uint16_t tag = 0;",
                "        parseBasicType<uint16_t>(in, &tag, false);",
                "        remaining -= 2;",
                "        const int32_t before = in.available();",
                "        switch (tag) {"]
        for f in m.fields:
            ind = "            "
            out.append("        case %d: {" % f.tag)
            if f.label == "repeated":
                if f.kind == "message":
                    out.append(ind + "%s element = %s::create();" % (self.value_type(f), self.class_name(f.target)))
                    out.append(ind + "element->parse(in);")
                    out.append(ind + "%s_->push_back(element);" % f.name)
                elif f.kind == "enum":
                    out.append(ind + "int32_t element = 0;")
                    out.append(ind + "parseBasicType<int32_t>(in, &element, true);")
                    out.append(ind + "%s_->push_back(static_cast<%s>(element));" % (f.name, self.value_type(f)))
                else:
                    out.append(ind + "%s element%s;" % (self.value_type(f), "" if f.basic == "string" else "{}"))
                    out.append(ind + "parseBasicType<%s>(in, &element, true);" % self.value_type(f))
                    out.append(ind + "%s_->push_back(element);" % f.name)
            else:
                out.append(ind + "%sPresent_ = true;" % f.name)
                if f.label == "required":
                    out.append(ind + "seen[%d] = true;" % required.index(f))
                if f.kind == "message":
                    out.append(ind + "if (%s_ == nullptr) {" % f.name)
                    out.append(ind + "    %s_ = %s::create();" % (f.name, self.class_name(f.target)))
                    out.append(ind + "}")
                    out.append(ind + "%s_->parse(in);" % f.name)
                elif f.kind == "enum":
                    out.append(ind + "int32_t value = 0;")
                    out.append(ind + "parseBasicType<int32_t>(in, &value, true);")
                    out.append(ind + "%s_ = static_cast<%s>(value);" % (f.name, self.value_type(f)))
                else:
                    out.append(ind + "parseBasicType<%s>(in, &%s_, true);" % (self.value_type(f), f.name))
            out.append(ind + "break;")
            out.append("        }")
        out += ["        default:",
                "            if (!skipUnknownField(in)) {",
                "                " + self.throw(m.checks.get("unknown")),
                "            }",
                "            break;",
                "        }",
                "        remaining -= before - in.available();",
                "    }",
                "    if (remaining != 0) {",
                "        " + self.throw(m.checks.get("leftover")),
                "    }"]
        if required:
            out += ["    int distinct = 0;",
                    "    for (bool s : seen) {",
                    "        distinct += s ? 1 : 0;",
                    "    }",
                    "    if (distinct < %d) {" % len(required),
                    "        " + self.throw(m.checks.get("missing")),
                    "    }"]
        out += ["}", ""]
        return out

    def html_value(self, f, expr):
        if f.secret:
            return "::oxlen::String(%s)" % c_string(SECRET_MASK)
        if f.mask is not None:
            return "::oxlen::String(::%s(%s))" % (f.mask.replace(".", "::"), expr)
        if f.kind == "message":
            return "%s->toHtml()" % expr
        if f.kind == "enum":
            return "htmlText(static_cast<uint32_t>(%s))" % expr
        return "htmlText(%s)" % expr

    def html_def(self, m):
        q = m.qualified()
        out = ["::oxlen::Ptr<%sHtmlTable> %s::toHtml() const {" % (NET, q),
               "    ::oxlen::Ptr<%sHtmlTable> table = createHtmlTable();" % NET]
        for row, f in enumerate(m.fields):
            out.append("    table->cellIs(%d, 0, ::oxlen::String(%s));" % (row, c_string(f.name)))
            if f.label == "repeated":
                out += ["    {",
                        "        ::oxlen::Ptr<%sHtmlTable> list = createRepeatedHtmlTable();" % NET,
                        "        for (size_t i = 0; i < %s_->size(); ++i) {" % f.name,
                        "            const int row = static_cast<int>(i) + 1;",
                        "            list->cellIs(row, 0, htmlText(static_cast<uint64_t>(i)));",
                        "            htmlCellIs(*list, row, 1, %s);" % self.html_value(f, "%s_->at(i)" % f.name),
                        "        }",
                        "        htmlCellIs(*table, %d, 1, list);" % row,
                        "    }"]
                continue
            absent = "requiredValueNotPresent" if f.label == "required" else "optionalValueNotPresent"
            out += ["    if (%sPresent_) {" % f.name,
                    "        htmlCellIs(*table, %d, 1, %s);" % (row, self.html_value(f, f.name + "_")),
                    "    } else {",
                    "        table->cellIs(%d, 1, %s);" % (row, absent),
                    "    }"]
        out += ["    return table;", "}", ""]
        return out


def write_file(path, text):
    # Always rewritten, even when unchanged: the build compares time stamps.
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as fh:
        fh.write(text)
    os.replace(tmp, path)


def main(argv):
    ap = argparse.ArgumentParser(description="Generate protocol-message classes from a schema.")
    ap.add_argument("--schema", required=True, help="the schema file (.msg)")
    ap.add_argument("--outdir", required=True, help="directory for BASE.h and BASE.cpp")
    ap.add_argument("--name", help="base name of the output files (default: the schema's)")
    ap.add_argument("--display-schema", help="schema path to name in the banner (default: --schema)")
    args = ap.parse_args(argv)

    base = args.name or os.path.splitext(os.path.basename(args.schema))[0]
    shown = args.display_schema or args.schema
    try:
        with open(args.schema, "r", encoding="utf-8") as fh:
            text = fh.read()
        schema = Parser(tokenize(text, shown), shown).parse()
        resolve(schema, shown)
    except SchemaError as e:
        print("generate_messages: %s" % e, file=sys.stderr)
        return 1

    regenerate = "python3 common/networking/generator/generate_messages.py --schema %s --outdir <dir>" % shown
    if args.name:
        regenerate += " --name %s" % args.name
    gen = Generator(schema, shown, base, regenerate)
    os.makedirs(args.outdir, exist_ok=True)
    write_file(os.path.join(args.outdir, base + ".h"), gen.header())
    write_file(os.path.join(args.outdir, base + ".cpp"), gen.source())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
