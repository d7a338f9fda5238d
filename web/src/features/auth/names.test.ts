import { describe, expect, it } from 'vitest';
import { realEmail, shownName } from './names';

describe('shownName', () => {
  it.each([
    ['a name wins', { name: 'Mei', email: 'mei@example.org' }, 'Mei'],
    ['a name is trimmed', { name: '  Mei ', email: '' }, 'Mei'],
    ['an e-mail stands in', { name: '', email: 'mei@example.org' }, 'mei@example.org'],
    ['a blank name counts as none', { name: '   ', email: 'mei@example.org' }, 'mei@example.org'],
    ['a placeholder address is no name', { name: '', email: 'pending-1@wanderkin.invalid' }, ''],
    ['whatever its case', { name: '', email: 'owner@HOST.INVALID' }, ''],
    ['nor the first owner placeholder', { name: '', email: 'owner@localhost' }, ''],
    ['nothing at all', { name: null, email: null }, ''],
    ['no record', null, ''],
  ])('%s', (_, person, want) => {
    expect(shownName(person)).toBe(want);
  });

  it('keeps real addresses that merely mention invalid', () => {
    expect(realEmail('invalid@example.org')).toBe('invalid@example.org');
    expect(realEmail('a@invalid.example')).toBe('a@invalid.example');
    expect(realEmail('localhost@example.org')).toBe('localhost@example.org');
  });
});
