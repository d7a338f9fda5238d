// The server's fixed messages and codes as translated text. A message the
// client does not know is shown as sent in English; in any other language
// it becomes a plain sentence about its status, so no raw English reaches
// a Chinese screen.
import { ApiError } from './api';
import { lang, t } from './i18n/index.svelte';
import type { MessageKey } from './i18n/zh-TW';

const byMessage: Record<string, MessageKey> = {
  'group not found': 'errors.groupNotFound',
  'name is required': 'errors.nameRequired',
  'url is required': 'errors.urlRequired',
  'q is required': 'errors.queryRequired',
  'destination is required': 'errors.destinationRequired',
  'lat, lng, and type are required': 'errors.nearbyRequired',
  'invalid lat': 'errors.position',
  'invalid lng': 'errors.position',
  'failed to resolve URL': 'errors.linkUnreadable',
  'only http and https links can be resolved': 'errors.linkScheme',
  'this link points to an address inside a network and cannot be fetched': 'errors.linkPrivate',
  'Google Places API key not configured': 'errors.noGoogleKey',
  'trip has no group': 'errors.tripWithoutGroup',
  "group_id is not the trip's group": 'errors.tripWithoutGroup',
  'role must be editor or viewer': 'errors.shareRole',
  'this backend has no reachable address yet; wait for the connect tunnel or set a custom URL first': 'errors.noAddress',
  'invalid or expired code': 'pair.invalid',
  'trip title is required': 'transfer.noTitle',
  'invalid request body': 'errors.badRequest',
  "you don't currently belong to any group, so you can't import a trip — ask an admin or sharer to add you to a group first":
    'errors.importNoGroup',
  'failed to import trip': 'errors.importFailed',
  'viewers cannot edit this trip': 'errors.viewer',
  'trip not found': 'errors.tripNotFound',
  'event not found': 'events.notFound',
  "day_number is required when the event's start date falls outside the trip's dates": 'events.dayRequired',
  'inbox item not found': 'inbox.notFound',
  'url or note is required': 'inbox.addRequired',
  'place not found': 'places.notFound',
  'access_place_id must be a transport place (parking, train_station, bus_stop, bike_station, car_rental)': 'stop.notTransport',
  'a stop cannot be its own access point': 'stop.ownAccess',
  'access place not found': 'stop.accessNotFound',
  'only admin or sharer can create groups': 'errors.managersOnly',
  'can only add active, regular members': 'groups.inactive',
  'user already in group': 'groups.alreadyIn',
  'member not found': 'groups.memberNotFound',
  'content is required': 'groups.messageEmpty',
  'content too long (max 2000)': 'groups.messageLong',
  'name is too long (at most 100 characters)': 'account.nameTooLong',
  'email is required': 'owner.emailRequired',
  'user already exists': 'owner.exists',
  'user not found': 'errors.userGone',
  'admin only': 'errors.adminOnly',
  'admin or sharer only': 'errors.managersOnly',
  'only admin or sharer can create member invites': 'errors.managersOnly',
  'sharer can only manage members': 'owner.sharerMembers',
  'sharer can only create members': 'owner.sharerMembers',
  'cannot deactivate or demote yourself': 'owner.notYourself',
  'user already has device pairing history, cannot hard-delete — deactivate instead': 'owner.removePaired',
  'user is already on a group roster or trip membership, cannot hard-delete — deactivate instead': 'owner.removeMember',
  'only admin can create pairing offers for other members': 'owner.offerForOthers',
  'target user not found or inactive': 'owner.targetGone',
  'an AI identity cannot issue another AI seat': 'owner.aiNoSeat',
  'already up to date': 'owner.upToDate',
  'title is required': 'todos.titleRequired',
  'todo not found': 'todos.notFound',
  'remind_at must be RFC3339': 'todos.badTime',
  'due_at must be RFC3339': 'todos.badTime',
  'endpoint/keys are required': 'push.badSubscription',
  'endpoint must be an https URL': 'push.badSubscription',
  'endpoint must not point at a local or private address': 'push.badSubscription',
  'push subscriptions are limited to paired devices (device token auth required)': 'push.pairedOnly',
  'too many test notifications, try again in a minute': 'push.tooMany',
  // photos and albums
  'photo processing failed': 'uploads.processingFailed',
  'video upload failed': 'uploads.videoFailed',
  'file is required': 'uploads.fileRequired',
  'photo not found': 'photos.notFound',
  'photo_ids is required': 'photos.idsRequired',
  'trip and album must belong to the same group to link': 'albums.otherGroup',
  'trip already linked': 'albums.alreadyLinked',
  'photo not found in this album': 'albums.notInAlbum',
};
const byCode: Record<string, MessageKey> = {
  PAID_API_FORBIDDEN: 'errors.paidForbidden',
  NETWORK: 'errors.network',
  TIMEOUT: 'errors.timeout',
  NOT_CONFIGURED: 'board.needsKey',
};

// Messages that carry an outside service's words after a fixed start.
const byStart: [string, MessageKey][] = [
  ['search failed: ', 'errors.searchFailed'],
  ['nearby search failed: ', 'errors.searchFailed'],
  ['this trip was exported from a newer version of Wanderkin', 'transfer.newerOnServer'],
];

// The sentence for a status when the message itself is unknown.
const byStatus: [(status: number) => boolean, MessageKey][] = [
  [(s) => s === 400, 'errors.status400'],
  [(s) => s === 401, 'errors.status401'],
  [(s) => s === 403, 'errors.status403'],
  [(s) => s === 404, 'errors.status404'],
  [(s) => s === 409, 'errors.status409'],
  [(s) => s === 413, 'errors.status413'],
  [(s) => s === 429, 'errors.status429'],
  [(s) => s === 502 || s === 503 || s === 504, 'errors.status503'],
  [(s) => s >= 500, 'errors.status500'],
];

export function errorKey(err: ApiError): MessageKey | undefined {
  return byCode[err.code] ?? byMessage[err.message] ?? byStart.find(([start]) => err.message.startsWith(start))?.[1];
}

export function errorText(err: unknown): string {
  if (err instanceof ApiError) {
    const key = errorKey(err);
    if (key) return t(key);
    if (lang() === 'en' && err.message) return err.message;
    const status = byStatus.find(([match]) => match(err.status))?.[1];
    return t(status ?? 'common.error');
  }
  if (err instanceof Error && lang() === 'en') return err.message;
  return t('common.error');
}
