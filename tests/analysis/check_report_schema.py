#!/usr/bin/env python3
"""Checks Talvik's JSON reports against docs/report.schema.json.

Usage: check_report_schema.py SCHEMA REPORT...
A REPORT ending in .md is a Markdown page: each of its ```json blocks is a
report (the README's example). Exit status 0 when every report is valid, 1 when one is not (each fault
printed with where it is), 77 when the jsonschema module is missing (the
test is then skipped: setup.sh installs python3-jsonschema).
"""
import json
import re
import sys

try:
    import jsonschema
except ImportError:
    print("the jsonschema module is not installed (Debian: python3-jsonschema)", file=sys.stderr)
    sys.exit(77)


def main(arguments):
    if len(arguments) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(arguments[0], encoding="utf-8") as file:
        schema = json.load(file)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema, format_checker=jsonschema.FormatChecker())
    documents = []
    for path in arguments[1:]:
        with open(path, encoding="utf-8") as file:
            if not path.endswith(".md"):
                documents.append((path, json.load(file)))
                continue
            blocks = re.findall(r"^```json\n(.*?)^```", file.read(), re.S | re.M)
            if not blocks:
                print(f"{path}: no ```json block", file=sys.stderr)
                return 1
            documents += [(f"{path} block {n + 1}", json.loads(block)) for n, block in enumerate(blocks)]
    invalid = 0
    for path, report in documents:
        errors = sorted(validator.iter_errors(report), key=lambda e: [str(part) for part in e.absolute_path])
        for error in errors:
            where = "/".join(str(part) for part in error.absolute_path) or "(the document)"
            print(f"{path}: {where}: {error.message}", file=sys.stderr)
        invalid += 1 if errors else 0
        print(f"{path}: {'INVALID' if errors else 'valid'} "
              f"({len(report.get('stations', []))} stations, {len(report.get('findings', []))} findings)")
    return 1 if invalid else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
