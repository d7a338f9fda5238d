import { describe, expect, it } from 'vitest';
import { tileProblem } from './tiles';

describe('tileProblem', () => {
  it.each([
    ['', null],
    ['   ', null],
    ['https://tile.example.org/{z}/{x}/{y}.png', null],
    ['http://10.0.0.2/tiles/{z}/{x}/{y}@2x.png?key=1', null],
    ['/tiles/{z}/{x}/{y}.png', null],
    ['https://tile.example.org/{z}/{y}.png', 'settings.tilesNeedXYZ'],
    ['https://tile.example.org/{Z}/{X}/{Y}.png', 'settings.tilesNeedXYZ'],
    ['ftp://tile.example.org/{z}/{x}/{y}.png', 'settings.tilesNeedHttp'],
    ['//tile.example.org/{z}/{x}/{y}.png', 'settings.tilesNeedHttp'],
    ['tile.example.org/{z}/{x}/{y}.png', 'settings.tilesNeedHttp'],
    ['javascript:{z}{x}{y}', 'settings.tilesNeedHttp'],
  ])('%j', (value, want) => {
    expect(tileProblem(value, 'https://home.example')).toBe(want);
  });
});
