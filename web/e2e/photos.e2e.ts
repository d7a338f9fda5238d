// Photos and albums in Chromium against the real server: uploads with their
// progress, the gallery and viewer, the review of the trip, and albums.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { accessibilityViolations } from './axe';
import { TestServer, launchBrowser, newContext, policyViolations, screenshot } from './server';

let server: TestServer;
let browser: Browser;
let device: Awaited<ReturnType<TestServer['pairDevice']>>;
let group: { id: string };
let trip: { id: string };
const api = <T = any>(method: string, path: string, body?: unknown) => server.api<T>(device.token, method, path, body);

// The stop, and a spot about 100 m north of it where a photo is taken.
const TEMPLE = { name: 'Kiyomizu-dera', lat: 34.9949, lng: 135.785 };
const NEARBY = { lat: 34.9958, lng: 135.785 };

beforeAll(async () => {
  server = new TestServer();
  await server.start();
  browser = await launchBrowser();
  device = await server.pairDevice('photos');
  group = await api('POST', '/api/groups', { name: 'Family' });
  trip = await api('POST', '/api/trips', { title: 'Kyoto in spring', start_date: '2026-04-01', end_date: '2026-04-03', group_id: group.id });
  const place = await api('POST', '/api/places', { ...TEMPLE, category: 'temple', group_id: group.id });
  await api('POST', `/api/trips/${trip.id}/places`, { place_id: place.id, day_number: 1, order: 0 });
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  expect(policyViolations).toEqual([]);
});

// A plain JPEG drawn by the page's canvas.
async function canvasJpeg(page: Page, colour: string): Promise<Buffer> {
  const b64 = await page.evaluate(async (fill) => {
    const canvas = Object.assign(document.createElement('canvas'), { width: 400, height: 300 });
    const g = canvas.getContext('2d')!;
    g.fillStyle = fill;
    g.fillRect(0, 0, 400, 300);
    return canvas.toDataURL('image/jpeg', 0.9).split(',')[1];
  }, colour);
  return Buffer.from(b64, 'base64');
}

// The same JPEG with an EXIF block: a capture time and a GPS position.
function withExif(jpeg: Buffer, at: { lat: number; lng: number }, taken: string): Buffer {
  const tiff = Buffer.alloc(178);
  let o = 0;
  const u16 = (v: number) => ((o = tiff.writeUInt16LE(v, o)), undefined);
  const u32 = (v: number) => ((o = tiff.writeUInt32LE(v, o)), undefined);
  const entry = (tag: number, type: number, count: number, value: number | string) => {
    u16(tag), u16(type), u32(count);
    if (typeof value === 'string') o += tiff.write(value.padEnd(4, '\0'), o, 4, 'latin1');
    else u32(value);
  };
  const dms = (deg: number) => {
    const d = Math.floor(deg), m = Math.floor((deg - d) * 60), s = Math.round(((deg - d) * 60 - m) * 60 * 1000);
    for (const [n, den] of [[d, 1], [m, 1], [s, 1000]]) u32(n), u32(den);
  };
  tiff.write('II', 0, 'latin1'), (o = 2), u16(42), u32(8);
  u16(2), entry(0x8769, 4, 1, 38), entry(0x8825, 4, 1, 56), u32(0); // IFD0: where the Exif and GPS folders are
  u16(1), entry(0x9003, 2, 20, 158), u32(0); // Exif: DateTimeOriginal
  u16(4), entry(1, 2, 2, 'N'), entry(2, 5, 3, 110), entry(3, 2, 2, 'E'), entry(4, 5, 3, 134), u32(0);
  dms(at.lat), dms(at.lng);
  tiff.write(taken + '\0', 158, 'latin1');
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const head = Buffer.from([0xff, 0xe1, 0, 0]);
  head.writeUInt16BE(body.length + 2, 2);
  return Buffer.concat([jpeg.subarray(0, 2), head, body, jpeg.subarray(2)]);
}

const tiles = (page: Page) => page.locator('.grid .tile');

// Nothing may push the page sideways on the narrowest phones.
async function fitsNarrowPhone(page: Page): Promise<void> {
  const before = page.viewportSize()!;
  await page.setViewportSize({ width: 360, height: 780 });
  expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(360);
  await page.setViewportSize(before);
}

// Small photos sent straight to a trip, four at a time, as any client may.
async function sendPhotos(page: Page, tripId: string, count: number): Promise<void> {
  const sent = await page.evaluate(async ([token, id, n]) => {
    const canvas = Object.assign(document.createElement('canvas'), { width: 32, height: 32 });
    const blob = await new Promise<Blob>((r) => canvas.toBlob((b) => r(b!), 'image/jpeg'));
    const one = async (i: number) => {
      const form = new FormData();
      form.append('file', blob, `step-${i}.jpg`);
      return (await fetch(`/api/trips/${id}/photos`, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: form })).status;
    };
    const statuses: number[] = [];
    for (let i = 0; i < n; i += 4) statuses.push(...(await Promise.all([i, i + 1, i + 2, i + 3].filter((k) => k < n).map(one))));
    return statuses.filter((s) => s === 201).length;
  }, [device.token, tripId, count] as const);
  expect(sent).toBe(count);
}
// Screens load their chunks and lists first: a busy machine needs more than a second.
const settle = { timeout: 15_000 };

async function uploadAndWait(page: Page, files: { name: string; mimeType: string; buffer: Buffer }[]): Promise<void> {
  await page.locator('input[type=file]').setInputFiles(files);
  const uploads = page.getByRole('region', { name: 'Uploads' }).first();
  await expect.poll(() => uploads.getByText('Done', { exact: true }).count(), { timeout: 20_000 }).toBe(files.length);
  // Every bar stands full once its file is done.
  const bars = await uploads.locator('progress').evaluateAll((els) => els.map((e) => [(e as HTMLProgressElement).value, (e as HTMLProgressElement).max]));
  expect(bars.length).toBe(files.length);
  for (const [value, max] of bars) expect(value).toBe(max);
}

describe('photos of a trip', () => {
  it('uploads three photos with progress, shows them by day, opens the viewer, places them, and the review lists the one by the stop', async () => {
    const context = await newContext(browser, device);
    const page = await context.newPage();
    await page.goto(`${server.base}/trips/${trip.id}/photos`);
    await page.getByRole('heading', { name: 'Kyoto in spring', level: 1 }).waitFor();
    await page.getByText('No photos yet. Add the first ones.').waitFor();
    expect(await page.locator('.tabs a[aria-current="page"]').textContent()).toBe('Photos');

    const gps = withExif(await canvasJpeg(page, '#c9a227'), NEARBY, '2026:04:01 10:30:00');
    await uploadAndWait(page, [
      { name: 'temple.jpg', mimeType: 'image/jpeg', buffer: gps },
      { name: 'street.jpg', mimeType: 'image/jpeg', buffer: await canvasJpeg(page, '#2b6cb0') },
      { name: 'tea.jpg', mimeType: 'image/jpeg', buffer: await canvasJpeg(page, '#38a169') },
    ]);

    // The emptied queue brought them in: the one with a position sits by the stop, on its day.
    await expect.poll(() => tiles(page).count(), settle).toBe(3);
    const temple = page.getByRole('button', { name: /^Photo at Kiyomizu-dera, .*Apr 1/ });
    await temple.waitFor();
    await page.getByRole('heading', { name: /Apr 1, 2026/ }).waitFor();
    const thumbs = page.locator('.grid img');
    await expect.poll(() => thumbs.evaluateAll((imgs) => imgs.every((i) => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth > 0)), settle).toBe(true);
    expect(await thumbs.first().getAttribute('width')).toBe('160');
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'photos-trip-phone');
    await fitsNarrowPhone(page);

    await temple.click();
    const slide = page.locator('.pswp__item img.pswp__img').first();
    await slide.waitFor();
    await expect.poll(() => page.locator('.pswp__caption').textContent(), settle).toMatch(/Kiyomizu-dera/);
    expect(await page.locator('.pswp__button--original').getAttribute('href')).toMatch(/size=original/);
    await page.keyboard.press('Escape');
    await page.locator('.pswp').waitFor({ state: 'detached' });

    // One photo without a position gets one from a typed pin, another joins the saved place.
    const loose = page.getByRole('button', { name: /^Photo, / });
    await page.getByRole('button', { name: 'Select' }).click();
    await loose.first().click();
    await page.getByRole('button', { name: 'Set location' }).click();
    const finder = page.getByRole('dialog', { name: 'Set location' });
    await finder.getByRole('tab', { name: 'Drop a pin' }).click();
    await finder.getByLabel('Name').fill('Tea house');
    await finder.getByLabel('Latitude').fill('35.0037');
    await finder.getByLabel('Longitude').fill('135.7788');
    await finder.getByRole('button', { name: 'Add', exact: true }).click();
    await page.getByText('Location set').waitFor();

    await page.getByRole('button', { name: 'Select' }).click();
    await loose.first().click();
    await page.getByRole('button', { name: 'Attach to place' }).click();
    await page.getByRole('dialog', { name: 'Attach to place' }).locator('li button', { hasText: 'Kiyomizu-dera' }).click();
    await page.getByText('Attached to Kiyomizu-dera').waitFor();
    await expect.poll(() => page.getByRole('button', { name: /^Photo at Kiyomizu-dera, / }).count(), settle).toBe(2);
    const listed = (await api('GET', `/api/trips/${trip.id}/photos?limit=60`)).data;
    expect(listed.filter((p: { lat?: number }) => p.lat === 35.0037)).toHaveLength(1);

    await page.setViewportSize({ width: 1440, height: 900 });
    await page.getByText('2 photos with a position').waitFor();
    await screenshot(page, 'photos-trip-desktop');

    await page.getByRole('link', { name: 'Review' }).click();
    const stop = page.locator('li, section, article').filter({ has: page.getByRole('heading', { name: 'Kiyomizu-dera' }) }).first();
    await stop.getByRole('img').first().waitFor();
    await context.close();
  });


  it('plays a video from its tile and refuses a file it cannot send, saying why', async () => {
    const other = await api('POST', '/api/trips', { title: 'Lisbon weekend', start_date: '2026-06-05', end_date: '2026-06-07', group_id: group.id });
    const context = await newContext(browser, device);
    const page = await context.newPage();
    await page.goto(`${server.base}/trips/${other.id}/photos`);
    await page.getByRole('heading', { name: 'Lisbon weekend', level: 1 }).waitFor();
    await page.locator('input[type=file]').setInputFiles([
      { name: 'notes.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4') },
      { name: 'tram-ride.mp4', mimeType: 'video/mp4', buffer: Buffer.alloc(4096, 1) },
    ]);
    const uploads = page.getByRole('region', { name: 'Uploads' }).first();
    await uploads.getByText("This kind of file can't be uploaded.").waitFor();
    await uploads.getByText('Done', { exact: true }).waitFor();
    const tile = page.getByRole('button', { name: 'Video tram-ride.mp4' });
    await tile.waitFor();
    await tile.click();
    const video = page.locator('.pswp .wk-video video');
    await video.waitFor();
    expect(await video.getAttribute('src')).toMatch(/\/api\/photos\/.+\/file\?size=original/);
    await page.locator('.pswp .wk-video a', { hasText: 'Download' }).waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.pswp').waitFor({ state: 'detached' });
    // The refused row goes when cancelled; nothing was sent for it.
    await uploads.getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => uploads.locator('li').count(), settle).toBe(1);

    // Deleting asks first, then the trip has nothing left.
    await page.getByRole('button', { name: 'Select' }).click();
    await tile.click();
    await page.getByRole('toolbar').getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('dialog', { name: 'Delete 1 photo?' }).getByRole('button', { name: 'Delete' }).click();
    await page.getByText('No photos yet. Add the first ones.').waitFor();
    expect((await api('GET', `/api/trips/${other.id}/photos`)).total).toBe(0);
    await context.close();
  });

  it('brings the next page in as the end of the list comes into view', async () => {
    const many = await api('POST', '/api/trips', { title: 'Long walk', start_date: '2026-09-01', end_date: '2026-09-02', group_id: group.id });
    const context = await newContext(browser, device, 1440, 900);
    const page = await context.newPage();
    await page.goto(`${server.base}/trips/${many.id}/photos`);
    await page.getByRole('heading', { name: 'Long walk', level: 1 }).waitFor();
    await sendPhotos(page, many.id, 62);
    await page.reload();
    await expect.poll(() => tiles(page).count(), settle).toBe(60);
    await page.getByText('62 photos').waitFor();
    await tiles(page).last().scrollIntoViewIfNeeded();
    await expect.poll(() => tiles(page).count(), settle).toBe(62);
    expect(await page.getByRole('button', { name: 'Show more' }).count()).toBe(0);
    await context.close();
  });
});

describe('albums', () => {
  it('makes an album, fills it, sets its cover, links a trip, and takes photos from the trip', async () => {
    const autumn = await api('POST', '/api/trips', { title: 'Kyoto in autumn', start_date: '2026-11-01', end_date: '2026-11-03', group_id: group.id });
    const context = await newContext(browser, device);
    const page = await context.newPage();
    await page.goto(`${server.base}/albums`);
    await sendPhotos(page, autumn.id, 2);
    await page.getByRole('heading', { name: 'Photos', level: 1 }).waitFor();
    await page.getByText('No albums yet.').waitFor();
    expect(await accessibilityViolations(page)).toEqual([]);

    await page.getByRole('button', { name: 'New album' }).click();
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByText('Give the album a title.').waitFor();
    await page.getByLabel('Title').fill('Spring in Kyoto');
    await page.getByLabel('Description').fill('Cherry blossoms and temples');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('heading', { name: 'Spring in Kyoto', level: 1 }).waitFor();
    await page.getByText('No photos yet. Add the first ones.').waitFor();

    await uploadAndWait(page, [{ name: 'blossom.jpg', mimeType: 'image/jpeg', buffer: await canvasJpeg(page, '#e88aa8') }]);
    await expect.poll(() => tiles(page).count(), settle).toBe(1);

    await page.getByRole('button', { name: 'Select' }).click();
    await tiles(page).first().click();
    await page.getByRole('button', { name: 'Set as cover' }).click();
    await page.getByText('Cover set').waitFor();
    await page.locator('.cover img').waitFor();

    await page.getByRole('button', { name: 'Link trip' }).click();
    await page.getByLabel('Trip', { exact: true }).selectOption({ label: 'Kyoto in autumn' });
    await page.getByRole('dialog').getByRole('button', { name: 'Link trip' }).click();
    await page.getByRole('link', { name: /Kyoto in autumn/ }).waitFor();
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'photos-album-phone');
    await fitsNarrowPhone(page);
    const albumUrl = page.url();

    // The trip's two photos move in; the album then holds three.
    await page.goto(`${server.base}/trips/${autumn.id}/photos`);
    await expect.poll(() => tiles(page).count(), settle).toBe(2);
    await page.getByRole('button', { name: 'Select' }).click();
    await tiles(page).nth(0).click();
    await tiles(page).nth(1).click();
    await page.getByText('2 selected').waitFor();
    await page.getByRole('button', { name: 'Add to album' }).click();
    await page.getByRole('radio', { name: 'Spring in Kyoto' }).check();
    await page.getByRole('dialog').getByRole('button', { name: 'Add to album' }).click();
    await page.getByText('Added to Spring in Kyoto').waitFor();

    await page.goto(`${server.base}/albums`);
    const card = page.getByRole('link', { name: /Spring in Kyoto/ });
    await card.getByText('3 photos').waitFor();
    await expect.poll(() => card.locator('img').evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0), settle).toBe(true);
    await page.setViewportSize({ width: 1440, height: 900 });
    await screenshot(page, 'photos-albums-desktop');
    await page.getByRole('button', { name: 'All photos' }).click();
    await expect.poll(() => tiles(page).count(), settle).toBeGreaterThanOrEqual(3);
    await page.getByText(/photos? with a position|has a position yet/).waitFor();
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'photos-all-desktop');
    await page.goto(albumUrl);
    await expect.poll(() => tiles(page).count(), settle).toBe(3);
    await screenshot(page, 'photos-album-desktop');
    await context.close();
  });
});
