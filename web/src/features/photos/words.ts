// The words that name one photo: its day and place, as alt text and caption.
import { formatDate } from '../../lib/dates';
import { t } from '../../lib/i18n/index.svelte';
import { dayOf, videoName } from './days';
import type { Photo } from './types';

export interface Words {
  alt: string;
  caption: string;
}

export function wordsFor(photo: Photo, place: string | undefined, locale: string): Words {
  const date = formatDate(dayOf(photo), locale, { year: 'numeric' });
  if (photo.media_type === 'video') {
    const name = t('photos.video', { name: videoName(photo.r2_key) });
    return { alt: name, caption: [name, date, place].filter(Boolean).join(' · ') };
  }
  return {
    alt: place ? t('photos.altAt', { place, date }) : t('photos.altOn', { date }),
    caption: [date, place].filter(Boolean).join(' · '),
  };
}
