"""The libraries under src/ are layers: each may use the ones below it and
none above. Every quoted include of a source under src/<library>/src must
resolve to a header of its own library or of a lower layer, and every
library's LIBS must name only lower layers (so that no include is made
legal by a link that runs back up)."""

import os
import re
import sys
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))

# Bottom to top: the folder under src/ and the CMake targets it makes.
LAYERS = [
    ('manager', ['hx_manager']),
    ('serialization', ['hx_serialization']),
    ('service_layer', ['hx_service_layer']),
    ('application', ['hx_application']),
    ('conference_access', ['hx_conference_access']),
    ('shared_app_elements', ['hx_shared_app_elements']),
    ('client_linux_tray', ['hx_tray_client']),
]
LEVEL = {name: level for level, (name, _) in enumerate(LAYERS)}
TARGET_LEVEL = {target: level for level, (_, targets) in enumerate(LAYERS) for target in targets}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
LIBRARY = re.compile(r'hx_add_library\(\s*(\w+)[^)]*?\bLIBS\b([^)]*)\)', re.S)


def resolve(path, header, src_root, own):
    """The library whose header the include names, or None (a system or
    generated header). Looked up as the compiler does: beside the including
    file first, then in the include roots (the own library's first)."""
    beside = os.path.join(os.path.dirname(path), header)
    if os.path.isfile(beside):
        return own
    for name in [own] + [n for n, _ in LAYERS if n != own]:
        if os.path.isfile(os.path.join(src_root, name, 'src', header)):
            return name
    return None


def upward_includes(src_root):
    """(file, include, its library) for every include of a higher layer."""
    found = []
    for own, _ in LAYERS:
        top = os.path.join(src_root, own, 'src')
        for folder, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith(('.h', '.cpp')):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding='utf-8') as f:
                    for line in f:
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        library = resolve(path, match.group(1), src_root, own)
                        if library is not None and LEVEL[library] > LEVEL[own]:
                            found.append((os.path.relpath(path, src_root), match.group(1), library))
    return found


def upward_links(src_root):
    """(library folder, target it links) for every LIBS entry of a higher layer."""
    found = []
    for own, _ in LAYERS:
        with open(os.path.join(src_root, own, 'CMakeLists.txt'), encoding='utf-8') as f:
            text = f.read()
        for target, libs in LIBRARY.findall(text):
            for lib in libs.split():
                if lib in TARGET_LEVEL and TARGET_LEVEL[lib] > LEVEL[own]:
                    found.append((own, target, lib))
    return found


class LayerIncludesTest(unittest.TestCase):
    def test_every_library_is_a_layer(self):
        folders = sorted(n for n in os.listdir(os.path.join(ROOT, 'src'))
                         if os.path.isfile(os.path.join(ROOT, 'src', n, 'CMakeLists.txt')))
        self.assertEqual(folders, sorted(LEVEL))

    def test_no_source_includes_a_header_of_a_higher_layer(self):
        found = upward_includes(os.path.join(ROOT, 'src'))
        self.assertEqual(found, [], '\n' + '\n'.join(
            'src/%s: #include "%s" is a header of %s, a layer above' % f for f in found))

    def test_no_library_links_a_higher_layer(self):
        found = upward_links(os.path.join(ROOT, 'src'))
        self.assertEqual(found, [], '\n' + '\n'.join(
            'src/%s/CMakeLists.txt: %s links %s, a layer above' % f for f in found))


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1] + sys.argv[1:])
