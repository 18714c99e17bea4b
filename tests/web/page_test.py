#!/usr/bin/env python3
"""The board's page in a real browser: `lpcsim run --web` on an image's board, Debian's chromium
headless driven by selenium through chromedriver, and what a person sees and does on the page.

    LPCSIM=build/lpcsim LPC_IMAGE_DIR=build/firmware python3 tests/web/page_test.py [Case.test]

SCREENSHOT=FILE makes test_screenshot keep its picture there (the README's is made so)."""
import os
import re
import json
import queue
import select
import socket
import subprocess
import urllib.request
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

LPCSIM = os.environ.get('LPCSIM', 'build/lpcsim')
IMAGES = os.environ.get('LPC_IMAGE_DIR', 'build/firmware')
WAIT = 60  # seconds a page may take to show what it should (a busy machine runs boards slowly)


def image(name):
    return os.path.join(IMAGES, name, name + '.elf')


class Run:
    """`lpcsim run IMAGE --web` in the background, and the address it prints."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([LPCSIM, 'run', *args, '--web', '--quiet'], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.out = []
        self.url = None
        # What it prints is read as it comes (a full pipe would hold the run up).
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self.drain, daemon=True)
        self.reader.start()
        while self.url is None:
            try:
                line = self.lines.get(timeout=WAIT)
            except queue.Empty:
                line = None
            if line is None:
                if self.proc.poll() is None:
                    self.proc.kill()
                err = self.proc.stderr.read()
                self.close()
                raise AssertionError('lpcsim printed no page address: ' + ''.join(self.out) + err)
            m = re.search(r"page is at (http://127\.0\.0\.1:\d+/)", line)
            if m:
                self.url = m.group(1)

    def drain(self):
        for line in self.proc.stdout:
            self.out.append(line)
            del self.out[:-100]
            if self.url is None:
                self.lines.put(line)
        self.lines.put(None)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(timeout=WAIT)
        if self.reader:
            self.reader.join(timeout=WAIT)
        self.proc.stdout.close()
        self.proc.stderr.close()


class Browser:
    """A headless chromium of its own (a fresh profile each time)."""

    def __init__(self):
        self.profile = tempfile.TemporaryDirectory()
        o = Options()
        o.binary_location = '/usr/bin/chromium'
        o.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        for arg in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
                    '--window-size=1400,1100', '--user-data-dir=' + self.profile.name, '--no-first-run'):
            o.add_argument(arg)
        self.driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=o)

    def close(self):
        self.driver.quit()
        self.profile.cleanup()


class PageTest(unittest.TestCase):
    def open(self, *args):
        run = Run(*args)
        self.addCleanup(run.close)
        browser = Browser()
        self.addCleanup(browser.close)
        self.d = browser.driver
        self.d.get(run.url)
        self.until(lambda d: d.find_element(By.TAG_NAME, 'body').get_attribute('data-ready') == 'true', 'the page is up')
        return run

    def until(self, check, what):
        return WebDriverWait(self.d, WAIT, poll_frequency=0.05).until(check, message='the page never showed ' + what)

    def text(self, css):
        return self.d.find_element(By.CSS_SELECTOR, css).get_attribute('textContent')

    def updates(self):
        return int(self.d.find_element(By.TAG_NAME, 'body').get_attribute('data-updates') or 0)

    def test_page_draws_the_board_from_its_file(self):
        self.open(image('cyclepanel'))
        self.assertEqual(self.d.title, 'lpcsim: cyclepanel')
        # Both chips as DIP8s with their pins, every part of the board file as a card of its kind.
        for chip in ('panel', 'node'):
            svg = self.d.find_element(By.CSS_SELECTOR, f'#chip-{chip} svg').get_attribute('textContent')
            for pin in ('PIO0_0', 'PIO0_5', 'VDD', 'VSS'):
                self.assertIn(pin, svg)
        for part, kind in (('lcd', 'aqm0802a'), ('alarm', 'led'), ('active', 'led'), ('switch', 'push-switch'),
                           ('signal', 'signal-source')):
            self.assertEqual(self.text(f'#part-{part} .kind'), kind)
        self.assertTrue(self.d.find_element(By.ID, 'setting-freq').is_displayed())
        # The pins' functions come from the running chips: the panel's bus pins become I2C's.
        self.until(lambda d: 'I2C_SDA' in self.text('#chip-panel svg'), "the panel's SDA pin")
        # The bus's last transactions, though the run prints none (--quiet): the LCD written to.
        self.until(lambda d: 'S 3E+W A' in self.text('#buses'), "the bus's transactions")

    def test_every_board_draws_every_part_without_a_script_error(self):
        boards = [line.split()[0] for line in subprocess.run([LPCSIM, 'boards'], capture_output=True, text=True,
                                                             check=True).stdout.splitlines() if line[:1].strip()]
        self.assertIn('irbench', boards)
        browser = Browser()
        self.addCleanup(browser.close)
        self.d = browser.driver
        for board in boards:
            with self.subTest(board=board):
                # The bare chip has no image of its own.
                run = Run('--board', board, *([image('blinkdelay')] if board == 'bare' else []))
                try:
                    self.d.get(run.url)
                    self.until(lambda d: d.find_element(By.TAG_NAME, 'body').get_attribute('data-ready') == 'true',
                               board + "'s page up")
                    self.until(lambda d: self.updates() >= 3, board + "'s states")
                    with urllib.request.urlopen(run.url + 'board', timeout=WAIT) as r:
                        described = json.load(r)
                    for chip in described['chips']:
                        self.assertTrue(self.d.find_element(By.ID, 'chip-' + chip['name']).is_displayed())
                    for part in described['parts']:
                        card = self.d.find_element(By.ID, 'part-' + part['name'])
                        self.assertEqual(card.find_element(By.CLASS_NAME, 'kind').text, part['kind'])
                    errors = [e for e in self.d.get_log('browser') if e['level'] == 'SEVERE']
                    self.assertEqual(errors, [])
                finally:
                    run.close()
                    self.d.get('about:blank')
                    self.d.get_log('browser')  # what the run's end left behind is not the next board's

    def test_led_follows_its_pin(self):
        self.open(image('blinkdelay'))
        # The LED and the pin driving it, read together (one state of the page).
        both = """return [document.getElementById('led-led').classList.contains('lit'),
                         document.querySelector('#chip-lpc810 circle.level[data-pin="PIO0_2"]').dataset.level]"""
        for lit in (True, False, True, False):
            seen = self.until(lambda d: (lambda s: s if s[0] == lit else None)(d.execute_script(both)),
                              'the LED ' + ('lit' if lit else 'dark'))
            self.assertEqual(seen[1], '1' if lit else '0')

    def test_pressing_the_switch_changes_the_gate(self):
        self.open(image('cyclepanel'))
        self.until(lambda d: 'x1' in self.text('#lcd-text-lcd'), 'the first count with gate 1')
        self.d.find_element(By.ID, 'action-switch-press').click()
        self.until(lambda d: 'x2' in self.text('#lcd-text-lcd'), 'the count with gate 2 after the press')
        self.assertIn('pressed', self.text('#lines'))

    def test_a_held_switch_stays_closed_until_released(self):
        self.open(image('cyclepanel'))
        contact = """return [document.querySelector('#part-switch .body').textContent,
                             document.querySelector('#chip-panel circle.level[data-pin="PIO0_5"]').dataset.level]"""
        self.until(lambda d: d.execute_script(contact) == ['contact: open', '1'], 'the switch open')
        self.d.find_element(By.ID, 'action-switch-keep').click()
        self.until(lambda d: d.execute_script(contact) == ['contact: closed', '0'], 'the switch held down')
        seen = self.updates()
        self.until(lambda d: self.updates() >= seen + 20, 'twenty more states')  # a second of board time
        self.assertEqual(self.d.execute_script(contact), ['contact: closed', '0'])
        self.d.find_element(By.ID, 'action-switch-release').click()
        self.until(lambda d: d.execute_script(contact) == ['contact: open', '1'], 'the switch let go')

    def test_a_switch_of_the_bank_changes_the_tone(self):
        self.open(image('tonenode'))

        def hz(d):
            m = re.search(r'([\d.]+) Hz', self.text('#part-tone .meter'))
            return m and float(m.group(1))
        self.until(lambda d: (hz(d) or 0) > 900, 'the first tone, 1 kHz')
        self.assertAlmostEqual(hz(self.d), 1000, delta=10)
        # The selector is read when PIO0_2's switch (s0) changes: s1 first, then s0, is 3: 4 kHz.
        self.d.find_element(By.ID, 'switch-switches-s1').click()
        self.until(lambda d: 'set switches.closed=0010' in self.text('#lines'), 'the first switch closed')
        self.d.find_element(By.ID, 'switch-switches-s0').click()
        self.until(lambda d: abs((hz(d) or 0) - 4000) < 40, 'the tone of selector 3, 4 kHz')
        self.assertIn('set switches.closed=0011', self.text('#lines'))
        self.assertTrue(self.d.find_element(By.ID, 'switch-switches-s0').is_selected())
        self.assertFalse(self.d.find_element(By.ID, 'switch-switches-s2').is_selected())

    def test_typing_into_the_terminal_is_echoed(self):
        self.open(image('serialdemo'))
        self.until(lambda d: len(self.text('#term-terminal')) > 20, "the demo's numbers")
        before = self.text('#term-terminal')
        box = self.d.find_element(By.ID, 'term-input-terminal')
        box.send_keys('lpc810 echo')
        box.send_keys(Keys.ENTER)
        self.until(lambda d: 'lpc810 echo' in self.text('#term-terminal')[len(before):], 'the typed line echoed')

    def test_distance_slider_changes_the_reading(self):
        self.open(image('sonarpanel'))
        self.until(lambda d: re.search(r'8[45]\d+mm', self.text('#lcd-text-lcd')), 'the first distance, 850 mm')
        # The slider moved by a click a twentieth of its way along, as a person drags it.
        slider = self.d.find_element(By.ID, 'setting-slider-distance')
        width = slider.size['width']
        ActionChains(self.d).move_to_element_with_offset(slider, -width // 2 + width // 20, 0).click().perform()
        mm = float(slider.get_attribute('value'))
        self.assertLess(mm, 800)
        self.assertEqual(float(self.d.find_element(By.ID, 'setting-input-distance').get_attribute('value')), mm)

        def reading(d):
            m = re.search(r'(\d+)mm', self.text('#lcd-text-lcd'))
            return m and abs(int(m.group(1)) - mm) <= 15
        self.until(reading, f'the new distance, {mm:.0f} mm')
        self.assertIn(f'set distance={mm:g}mm', self.text('#lines'))

    def test_a_bad_value_gets_the_command_lines_error(self):
        self.open(image('sonarpanel'))
        cli = subprocess.run([LPCSIM, 'run', image('sonarpanel'), '--for', '2s', '--at', '1s', 'distance=-5mm'],
                             capture_output=True, text=True)
        self.assertEqual(cli.returncode, 64)
        expected = cli.stderr.strip().replace('--at 1s ', '', 1)
        box = self.d.find_element(By.ID, 'setting-input-distance')
        box.clear()
        box.send_keys('-5')
        box.send_keys(Keys.TAB)
        self.until(lambda d: d.find_element(By.ID, 'error').is_displayed(), 'the error')
        self.assertEqual(self.text('#error'), expected)
        self.assertIn('-5mm is outside', self.text('#setting-distance .error'))

    def test_pausing_stops_the_time(self):
        self.open(image('blinkdelay'))
        self.until(lambda d: self.text('#time') not in ('0 s', '0s'), 'the time going')
        self.d.find_element(By.ID, 'pause').click()
        self.until(lambda d: self.text('#run-state') == 'paused', 'the run paused')
        stopped = self.text('#time')
        seen = self.updates()
        self.until(lambda d: self.updates() >= seen + 10, 'ten more states')
        self.assertEqual(self.text('#time'), stopped)
        self.d.find_element(By.ID, 'run').click()
        self.until(lambda d: self.text('#time') != stopped, 'the time going again')

    def test_screenshot(self):
        self.open(image('cyclepanel'))
        self.until(lambda d: 'x1' in self.text('#lcd-text-lcd'), 'the first count')
        self.until(lambda d: 'b' in d.execute_script(
            'return document.body.dataset.busy || ""'), 'a busy stretch in the logic analyzer')
        path = os.environ.get('SCREENSHOT') or os.path.join(tempfile.gettempdir(), 'lpcsim-page.png')
        self.assertTrue(self.d.save_screenshot(path))
        with open(path, 'rb') as f:
            self.assertEqual(f.read(8), b'\x89PNG\r\n\x1a\n')


class ServerTest(unittest.TestCase):
    """The server without a browser: what another site may do, and a page that stops reading."""

    def state(self, run):
        with urllib.request.urlopen(run.url + 'state', timeout=WAIT) as r:
            return json.load(r)

    def state_when(self, run, holds):
        """The state once `holds` is true of it: the run publishes its state between slices, so
        a command's effect shows in the next state, not necessarily in the one read at once.
        None when it never holds within WAIT seconds."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            s = self.state(run)
            if holds(s):
                return s
            time.sleep(0.02)
        return None

    def command(self, run, text, origin=None):
        req = urllib.request.Request(run.url + 'command', data=text.encode(), method='POST')
        if origin:
            req.add_header('Origin', origin)
        try:
            with urllib.request.urlopen(req, timeout=WAIT) as r:
                return r.status, json.load(r)
        except urllib.error.HTTPError as e:
            return e.code, json.load(e)

    def test_commands_from_another_site_are_refused(self):
        run = Run(image('blinkdelay'))
        self.addCleanup(run.close)
        status, answer = self.command(run, 'pause', origin='http://example.com')
        self.assertEqual(status, 403)
        self.assertFalse(answer['ok'])
        self.assertFalse(self.state(run)['paused'])
        # The page itself (its own origin) may.
        status, answer = self.command(run, 'pause', origin=run.url.rstrip('/'))
        self.assertEqual((status, answer), (200, {'ok': True}))
        self.assertIsNotNone(self.state_when(run, lambda s: s['paused']), "the page's own pause taken")

    def test_a_page_that_never_reads_holds_nothing_back(self):
        run = Run(image('blinkdelay'))
        self.addCleanup(run.close)
        self.assertEqual(self.command(run, 'pace 0'), (200, {'ok': True}))
        # Streams that are opened and never read: their socket buffers fill and stay full.
        port = int(run.url.rsplit(':', 1)[1].strip('/'))
        stuck = []
        for _ in range(3):
            s = socket.create_connection(('127.0.0.1', port))
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(b'GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n')
            stuck.append(s)
        self.addCleanup(lambda: [s.close() for s in stuck])
        first = self.state(run)['t']
        # The board goes on as fast as it goes: a hundred simulated seconds pass.
        for _ in range(WAIT * 10):
            if self.state(run)['t'] > first + 100:
                break
            select.select([], [], [], 0.1)
        self.assertGreater(self.state(run)['t'], first + 100)
        self.assertEqual(self.command(run, 'pause'), (200, {'ok': True}))


if __name__ == '__main__':
    unittest.main()
