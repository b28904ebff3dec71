#!/usr/bin/env python3
"""Writes a large project export (L5X) for the benchmark of reading one.

    python3 bench/l5x/make_l5x.py OUT.L5X [--tags 100000] [--types 1000] [--programs 10]

The export holds `types` user data types of eight to twelve members each (atomic members,
arrays, BOOLs given as bits of hidden SINT hosts as an export lists them, a TIMER, and from the
tenth type on a member of an earlier type), and `tags` tags: a tenth of them in `programs`
programs, the rest in the controller scope; about half of structure types, some arrays, every
tenth with a description, every tag with its data in the L5K form. Deterministic: the same
arguments give the same file.
"""
import argparse
import random

ATOMICS = ["DINT", "REAL", "INT", "SINT", "LINT", "LREAL"]
SIZES = {"SINT": 1, "INT": 2, "DINT": 4, "REAL": 4, "LINT": 8, "LREAL": 8}


def data_type(i, rng):
    name = f"UDT_{i:04d}"
    lines = [f'<DataType Name="{name}" Family="NoFamily" Class="User">',
             f"<Description><![CDATA[Generated type {i}]]></Description>", "<Members>"]
    host = f"ZZZZZZZZZZ{name}0"
    lines.append(f'<Member Name="{host}" DataType="SINT" Dimension="0" Radix="Decimal" '
                 'Hidden="true" ExternalAccess="Read/Write"/>')
    for b in range(3):
        lines.append(f'<Member Name="Flag{b}" DataType="BIT" Dimension="0" Radix="Decimal" '
                     f'Hidden="false" Target="{host}" BitNumber="{b}" ExternalAccess="Read/Write"/>')
    for m in range(rng.randint(5, 9)):
        t = rng.choice(ATOMICS)
        dim = rng.choice([0, 0, 0, 4, 10])
        lines.append(f'<Member Name="M{m}_{t}" DataType="{t}" Dimension="{dim}" Radix="Decimal" '
                     'Hidden="false" ExternalAccess="Read/Write">'
                     f"<Description><![CDATA[Member {m} of {name}]]></Description></Member>")
    lines.append('<Member Name="Delay" DataType="TIMER" Dimension="0" Radix="NullType" '
                 'Hidden="false" ExternalAccess="Read/Write"/>')
    if i >= 10:
        inner = f"UDT_{rng.randrange(0, i):04d}"
        lines.append(f'<Member Name="Inner" DataType="{inner}" Dimension="0" Radix="NullType" '
                     'Hidden="false" ExternalAccess="Read/Write"/>')
    lines.append("</Members></DataType>")
    return "\n".join(lines)


def tag(i, rng, types):
    name = f"Tag_{i:06d}"
    if rng.random() < 0.5:
        t = f"UDT_{rng.randrange(types):04d}"
        dims = rng.choice(["", "", "", ' Dimensions="4"'])
        data = ""
    else:
        t = rng.choice(ATOMICS)
        dims = rng.choice(["", "", ' Dimensions="10"', ' Dimensions="5 5"'])
        count = 1
        for d in dims.split('"')[1].split() if dims else []:
            count *= int(d)
        size = SIZES[t] * count
        data = "<Data Format=\"L5K\"><![CDATA[" + ("0" * min(size, 64)) + "]]></Data>"
    desc = f"<Description><![CDATA[Generated tag {i}]]></Description>" if i % 10 == 0 else ""
    access = rng.choice(["Read/Write", "Read/Write", "Read Only"])
    return (f'<Tag Name="{name}" TagType="Base" DataType="{t}"{dims} Radix="Decimal" '
            f'Constant="false" ExternalAccess="{access}">{desc}{data}</Tag>')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--tags", type=int, default=100000)
    parser.add_argument("--types", type=int, default=1000)
    parser.add_argument("--programs", type=int, default=10)
    args = parser.parse_args()
    rng = random.Random(25)
    program_tags = args.tags // 10
    with open(args.out, "w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                  '<RSLogix5000Content SchemaRevision="1.0" SoftwareRevision="33.01" '
                  'TargetName="Bench" TargetType="Controller" ContainsContext="false">\n'
                  '<Controller Use="Target" Name="Bench" ProcessorType="1756-L85E" '
                  'MajorRev="33" MinorRev="11">\n<DataTypes>\n')
        for i in range(args.types):
            out.write(data_type(i, rng) + "\n")
        out.write("</DataTypes>\n<Tags>\n")
        for i in range(args.tags - program_tags):
            out.write(tag(i, rng, args.types) + "\n")
        out.write("</Tags>\n<Programs>\n")
        per = program_tags // max(args.programs, 1)
        n = args.tags - program_tags
        for p in range(args.programs):
            out.write(f'<Program Name="Program{p:02d}" MainRoutineName="Main">\n<Tags>\n')
            for _ in range(per if p < args.programs - 1 else program_tags - per * p):
                out.write(tag(n, rng, args.types) + "\n")
                n += 1
            out.write('</Tags>\n<Routines><Routine Name="Main" Type="RLL"/></Routines>\n'
                      "</Program>\n")
        out.write("</Programs>\n<Tasks><Task Name=\"MainTask\" Type=\"CONTINUOUS\"/></Tasks>\n"
                  "</Controller>\n</RSLogix5000Content>\n")


if __name__ == "__main__":
    main()
