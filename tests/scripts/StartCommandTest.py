"""scripts/start --stop: it ends the trayers the start command recorded
(and nothing else recorded there), and removes the private folder of a
stand-in that was killed, which could not remove it itself."""

import os
import subprocess
import tempfile
import time
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
START = os.path.join(ROOT, 'scripts', 'start')


def ended(process, seconds=10):
    end = time.monotonic() + seconds
    while process.poll() is None and time.monotonic() < end:
        time.sleep(0.05)
    return process.poll() is not None


class StartCommandTest(unittest.TestCase):
    def test_stop_ends_recorded_trayers_and_a_killed_stand_ins_folder(self):
        with tempfile.TemporaryDirectory() as runtime, tempfile.TemporaryDirectory() as tmp:
            record = os.path.join(runtime, 'velmora', 'standin')
            os.makedirs(record, mode=0o700)
            folder = os.path.join(tmp, 'velmora-standin-killed')
            os.mkdir(folder)
            with open(os.path.join(folder, 'ca.pem'), 'w') as f:
                f.write('x')
            # The stand-in was killed: its pid no longer runs, its folder stayed.
            with open(os.path.join(record, 'report'), 'w') as f:
                f.write('4711\nfolder %s\n' % folder)
            with open(os.path.join(record, 'pid'), 'w') as f:
                f.write('999999999\n')
            # A trayer started by the start command, and a recorded pid that
            # is some other program by now.
            trayer = subprocess.Popen(['bash', '-c', 'exec -a trayer sleep 60'])
            other = subprocess.Popen(['sleep', '60'])
            try:
                with open(os.path.join(runtime, 'velmora', 'trayers'), 'w') as f:
                    f.write('%d\n%d\n' % (trayer.pid, other.pid))
                # The exec has happened once the command line is trayer's.
                end = time.monotonic() + 10
                while time.monotonic() < end:
                    with open('/proc/%d/cmdline' % trayer.pid, 'rb') as f:
                        if f.read().startswith(b'trayer\0'):
                            break
                    time.sleep(0.05)
                env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
                env.pop('DISPLAY', None)
                out = subprocess.run([START, '--stop'], env=env, capture_output=True, text=True, timeout=60)
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertIn('trayer %d stopped' % trayer.pid, out.stdout)
                self.assertTrue(ended(trayer), 'the recorded trayer still runs')
                self.assertIsNone(other.poll(), 'a recorded pid that is no trayer was ended')
                self.assertFalse(os.path.exists(folder), 'the killed stand-in\'s folder is left')
                self.assertFalse(os.path.exists(record))
                self.assertFalse(os.path.exists(os.path.join(runtime, 'velmora', 'trayers')))
            finally:
                for p in (trayer, other):
                    if p.poll() is None:
                        p.kill()
                    p.wait()


if __name__ == '__main__':
    unittest.main()
